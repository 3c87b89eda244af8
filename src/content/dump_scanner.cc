#include "content/dump_scanner.h"

#include <algorithm>

#include "content/fault_text.h"

namespace backup_monitor {
namespace {

constexpr std::string_view kMySqlHeader = "-- MySQL dump";
constexpr std::string_view kMariaDbHeader = "-- MariaDB dump";
constexpr std::string_view kPostgreSqlHeader = "-- PostgreSQL database dump";
constexpr std::string_view kPostgreSqlClusterHeader = "-- PostgreSQL database cluster dump";

// The dump kind a header line starts, or empty.
std::string_view HeaderKind(std::string_view line) {
  if (line.starts_with(kMySqlHeader)) return content_text::kMySqlDump;
  if (line.starts_with(kMariaDbHeader)) return content_text::kMariaDbDump;
  if (line == kPostgreSqlHeader) return content_text::kPostgreSqlDump;
  if (line == kPostgreSqlClusterHeader) return content_text::kPostgreSqlClusterDump;
  return {};
}

bool IsCompletionLine(std::string_view kind, std::string_view line) {
  const std::string_view completion = content_text::CompletionLine(kind);
  // mysqldump and mariadb-dump put the date after theirs.
  return kind == content_text::kMySqlDump || kind == content_text::kMariaDbDump
             ? line.starts_with(completion)
             : line == completion;
}

// The line starting at `start` without its line break ("\n" or "\r\n"); a line cut off by the
// end of `text` is returned as far as it goes.
std::string_view LineAt(std::string_view text, size_t start) {
  const size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

void DumpScanner::Feed(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!skipped_ && head_.size() < kHeadKeep) {
    head_.append(text.substr(0, kHeadKeep - head_.size()));
  }
  // Only the last kTailKeep bytes of a large block can reach the tail.
  const std::string_view last = text.substr(text.size() - std::min(text.size(), kTailKeep));
  tail_.append(last);
  if (tail_.size() > kTailKeep) tail_.erase(0, tail_.size() - kTailKeep);
  seen_ += static_cast<int64_t>(text.size());
}

void DumpScanner::Skip() {
  skipped_ = true;
  tail_.clear();
}

std::string_view DumpScanner::DumpKind() const {
  const std::string_view head(head_);
  for (size_t start = 0; start < std::min(head.size(), kHeadBytes);) {
    const std::string_view kind = HeaderKind(LineAt(head, start));
    if (!kind.empty()) return kind;
    const size_t end = head.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

bool DumpScanner::Completed() const {
  const std::string_view kind = DumpKind();
  if (kind.empty()) return false;
  const std::string_view tail(tail_);
  // The tail's first byte starts a line only when it is the stream's first byte.
  const bool whole = !skipped_ && seen_ == static_cast<int64_t>(tail.size());
  const size_t first = tail.size() > kTailBytes ? tail.size() - kTailBytes : 0;
  // Dumps written one after the other into one stream (a loop over databases) each end with the
  // line: one that starts again after it must complete again, so the last line of either kind
  // decides.
  bool completed = false;
  for (size_t start = first; start < tail.size(); ++start) {
    if (start == 0 ? !whole : tail[start - 1] != '\n') continue;
    const std::string_view line = LineAt(tail, start);
    if (IsCompletionLine(kind, line)) {
      completed = true;
    } else if (!HeaderKind(line).empty()) {
      completed = false;
    }
  }
  return completed;
}

}  // namespace backup_monitor
