// The syslog writer: the process logger's sink once start-up has run. Each line becomes one frame
// "<30>Mmm dd hh:mm:ss backup-monitor[PID]: <line>" sent with one write to the local syslog
// socket; the priority is the writer's facility with the line's severity (30: daemon, info). A
// failed send gets one reconnection and one resend; if that fails too the line is lost, and the
// next line starts with a fresh connection attempt. All of it happens under the writer's own lock,
// which is always taken after the logger's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/unique_fd.h"

namespace backup_monitor {

// One place where the local syslog daemon may listen.
struct SyslogAddress {
  enum class Kind { kDatagram, kStream };
  Kind kind;
  std::string path;

  bool operator==(const SyslogAddress&) const = default;
};

// The six places tried in order: datagram to /dev/log, /var/run/syslog, /var/run/log, then stream
// to the same three.
std::vector<SyslogAddress> DefaultSyslogAddresses();

// Formats one frame: "<priority>Mmm dd hh:mm:ss tag[pid]: message", plus a line break only when
// the message lacks one. `local` is the local time when the frame is built.
std::string SyslogFrame(int priority, std::string_view tag, pid_t pid, absl::CivilSecond local,
                        std::string_view message);

struct SyslogOptions {
  std::vector<SyslogAddress> addresses = DefaultSyslogAddresses();
  const Clock* clock = &SystemClock();  // not owned
  // Bounds every connect and send, so a syslog daemon that stops reading cannot stall the
  // process (and, through the logger's lock, every check run) for ever.
  std::chrono::milliseconds send_timeout{2000};
};

class SyslogWriter : public LogSink {
 public:
  // Connects by the tries of `options.addresses`, in order, keeping the first that succeeds.
  // Fails with "Unix syslog delivery error" when none does. `facility` is syslog's code times
  // eight (daemon: 24), to which each frame adds its severity.
  static Result<std::unique_ptr<SyslogWriter>> Open(int facility, std::string tag,
                                                    SyslogOptions options = {});

  ~SyslogWriter() override;
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends `message` as one frame; gives the frame's size or the error of the last try.
  Result<size_t> WriteMessage(std::string_view message, Severity severity = Severity::kInfo);

  // LogSink: the process logger's lines. A lost line is not reported anywhere.
  void Write(std::string_view line, Severity severity) override;

  // Whether a connection is open now; for tests.
  bool connected() const;

 private:
  SyslogWriter(int facility, std::string tag, SyslogOptions options);

  // Both run under mu_.
  Status ConnectLocked();
  void CloseLocked();

  const int facility_;
  const std::string tag_;
  const SyslogOptions options_;
  const pid_t pid_;

  mutable std::mutex mu_;
  UniqueFd fd_;
};

}  // namespace backup_monitor
