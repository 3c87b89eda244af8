// The progress of a long `--run` on a terminal: one line on standard error, redrawn in place with
// '\r' a few times a second while the walk runs (entries looked at and their rate, files found and
// their bytes), and erased when the walk ends. It is also the logger's sink for the run, so that a
// log line always erases the progress line first and never lands in the middle of it, and shows
// each log line as one line of the terminal (TerminalLogLine): a file name in it cannot move the
// cursor, clear the screen or start a line of its own. Syslog gets the lines as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"
#include "find/discovery.h"

namespace backup_monitor {

class WalkProgressLine : public WalkProgress, public LogSink {
 public:
  // WalkProgress:
  void EntryVisited() override;
  void FileFound(const std::string& path) override;
  void WalkEnded() override;
  // LogSink:
  void Write(std::string_view line, Severity severity) override;

 private:
  // Redraws the line when the last drawing is old enough. Callers hold mu_.
  void MaybeDrawLocked();
  void EraseLocked();

  std::mutex mu_;
  uint64_t entries_ = 0;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn_{};
  bool drawn_ = false;  // whether the line is on the terminal now
};

}  // namespace backup_monitor
