#include "tools/walk_progress_line.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/one_line.h"

namespace backup_monitor {
namespace {

// Often enough to look alive, seldom enough that drawing costs the walk nothing.
constexpr std::chrono::milliseconds kRedrawInterval(250);
// The clock is read once per this many entries, not for each.
constexpr uint64_t kEntriesPerClockRead = 256;

// "\r" back to the line's start, "ESC [K" erases to its end.
constexpr std::string_view kErase = "\r\033[K";

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: nothing left to show progress on
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ByteCount(uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{} B", bytes) : fmt::format("{:.1f} {}", value, kUnits[unit]);
}

}  // namespace

void WalkProgressLine::EntryVisited() {
  std::lock_guard lock(mu_);
  if (++entries_ % kEntriesPerClockRead == 1) MaybeDrawLocked();
}

void WalkProgressLine::FileFound(const std::string& path) {
  struct stat st;
  const bool sized = ::stat(path.c_str(), &st) == 0;
  std::lock_guard lock(mu_);
  ++files_;
  if (sized) bytes_ += static_cast<uint64_t>(st.st_size);
  MaybeDrawLocked();
}

void WalkProgressLine::WalkEnded() {
  std::lock_guard lock(mu_);
  EraseLocked();
}

void WalkProgressLine::Write(std::string_view line, Severity /*severity*/) {
  std::lock_guard lock(mu_);
  EraseLocked();
  WriteStderr(TerminalLogLine(line));
}

void WalkProgressLine::MaybeDrawLocked() {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_drawn_ < kRedrawInterval) return;
  last_drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const uint64_t rate =
      seconds > 0 ? static_cast<uint64_t>(static_cast<double>(entries_) / seconds) : 0;
  WriteStderr(fmt::format("{}Searching: {} entries ({}/s), {} files found, {}", kErase, entries_,
                          rate, files_, ByteCount(bytes_)));
  drawn_ = true;
}

void WalkProgressLine::EraseLocked() {
  if (!drawn_) return;
  WriteStderr(kErase);
  drawn_ = false;
}

}  // namespace backup_monitor
