#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "absl/time/civil_time.h"

namespace backup_monitor {
namespace {

class FdSink : public LogSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(std::string_view line, Severity /*severity*/) override {
    // One write per line; a short or failed write is not retried: the line is lost.
    ssize_t n;
    do {
      n = ::write(fd_, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
  }

 private:
  int fd_;
};

}  // namespace

LogSink& StderrSink() {
  static FdSink sink(STDERR_FILENO);
  return sink;
}

Logger::Logger() : sink_(&StderrSink()), clock_(&SystemClock()) {}

void Logger::SetSink(LogSink* sink) {
  std::lock_guard lock(mu_);
  sink_ = sink ? sink : &StderrSink();
}

void Logger::SetClock(const Clock* clock) {
  std::lock_guard lock(mu_);
  clock_ = clock ? clock : &SystemClock();
}

void Logger::Line(std::string_view message, Severity severity) {
  const Clock* clock;
  {
    std::lock_guard lock(mu_);
    clock = clock_;
  }
  const absl::CivilSecond now = clock->LocalNow();
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", now.year(),
                                 now.month(), now.day(), now.hour(), now.minute(), now.second());
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(mu_);
  sink_->Write(line, severity);
}

void Logger::Fatal(std::string_view message) {
  Line(message);
  // At once: no static destructors while check runs may still be going on other threads.
  std::_Exit(1);
}

Logger& ProcessLogger() {
  static Logger* logger = new Logger();  // never destroyed: detached runs may log at exit
  return *logger;
}

}  // namespace backup_monitor
