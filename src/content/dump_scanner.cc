#include "content/dump_scanner.h"

#include <algorithm>

#include "content/fault_text.h"

namespace backup_monitor {
namespace {

// The dumps a plain text can be, one record each, in the order a header line is tried.
struct Dump {
  std::string_view kind;        // fault_text.h
  std::string_view header;      // the line its tool writes first
  std::string_view completion;  // the line its tool writes last
  // mysqldump and mariadb-dump go on after both lines' words: a version, a date.
  bool lines_go_on;

  bool Is(std::string_view line, std::string_view text) const {
    return lines_go_on ? line.starts_with(text) : line == text;
  }
};

constexpr Dump kDumps[] = {
    {content_text::kMySqlDump, "-- MySQL dump", "-- Dump completed", true},
    {content_text::kMariaDbDump, "-- MariaDB dump", "-- Dump completed", true},
    {content_text::kPostgreSqlDump, "-- PostgreSQL database dump",
     "-- PostgreSQL database dump complete", false},
    {content_text::kPostgreSqlClusterDump, "-- PostgreSQL database cluster dump",
     "-- PostgreSQL database cluster dump complete", false},
};

// The record of a kind HeaderKind returned; the first one for any other text.
const Dump& DumpOf(std::string_view kind) {
  const auto* dump = std::find_if(std::begin(kDumps), std::end(kDumps),
                                  [&](const Dump& d) { return d.kind == kind; });
  return dump != std::end(kDumps) ? *dump : kDumps[0];
}

// The dump kind a header line starts, or empty.
std::string_view HeaderKind(std::string_view line) {
  for (const Dump& dump : kDumps) {
    if (dump.Is(line, dump.header)) return dump.kind;
  }
  return {};
}

bool IsCompletionLine(std::string_view kind, std::string_view line) {
  const Dump& dump = DumpOf(kind);
  return dump.Is(line, dump.completion);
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

std::string_view CompletionLine(std::string_view dump_kind) { return DumpOf(dump_kind).completion; }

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
