// The process logger: one per process, shared by every module. Each line is
// "YYYY/MM/DD hh:mm:ss <message>" in local time, ends with exactly one line break, and reaches the
// sink in one write under the logger's lock, so lines of concurrent check runs never interleave.
// The sink is standard error until start-up hands the logger the syslog writer. Each line carries
// a severity, which only the syslog writer uses; it is info unless the caller says otherwise.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace backup_monitor {

// A line's severity, numbered as syslog numbers them (RFC 5424), for the syslog frame.
enum class Severity { kErr = 3, kWarning = 4, kInfo = 6 };

// Where finished lines go. Write gets one whole line; its failure is the sink's own business.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line, Severity severity) = 0;
};

// Writes each line to standard error with one write(2).
LogSink& StderrSink();

class Logger {
 public:
  Logger();
  // Neither is owned; both must outlive their use. nullptr restores the default.
  void SetSink(LogSink* sink);
  void SetClock(const Clock* clock);

  void Line(std::string_view message, Severity severity = Severity::kInfo);
  // Logs the line, then ends the process at once with exit status 1.
  [[noreturn]] void Fatal(std::string_view message);

 private:
  std::mutex mu_;
  LogSink* sink_;
  const Clock* clock_;
};

Logger& ProcessLogger();

inline void LogLine(std::string_view message, Severity severity = Severity::kInfo) {
  ProcessLogger().Line(message, severity);
}
[[noreturn]] inline void FatalLine(std::string_view message) { ProcessLogger().Fatal(message); }

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  ProcessLogger().Line(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void Logf(Severity severity, fmt::format_string<Args...> format, Args&&... args) {
  ProcessLogger().Line(fmt::format(format, std::forward<Args>(args)...), severity);
}

}  // namespace backup_monitor
