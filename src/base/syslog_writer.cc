#include "base/syslog_writer.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace backup_monitor {
namespace {

constexpr const char* kDeliveryError = "Unix syslog delivery error";

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A connected socket to `address`, or an invalid descriptor. Every connect and send on it is
// bounded by `timeout` (SO_SNDTIMEO covers connect(2) on Unix-domain sockets as well).
UniqueFd Dial(const SyslogAddress& address, std::chrono::milliseconds timeout) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (address.path.empty() || address.path.size() >= sizeof sa.sun_path) return UniqueFd();
  std::memcpy(sa.sun_path, address.path.data(), address.path.size());

  const int type = address.kind == SyslogAddress::Kind::kDatagram ? SOCK_DGRAM : SOCK_STREAM;
  UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return UniqueFd();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return UniqueFd();
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return UniqueFd();
  return fd;
}

// Sends the whole frame with one send(2). A short send counts as a failure: on a stream the
// half-written frame is abandoned with the connection, and the resend goes out whole on a new one.
// MSG_NOSIGNAL: a syslog daemon that went away must give EPIPE, not kill us with SIGPIPE.
Status SendFrame(int fd, std::string_view frame) {
  ssize_t n;
  do {
    n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(fmt::format("write syslog: {}", ErrnoText(errno)));
  if (static_cast<size_t>(n) != frame.size()) return Fail("write syslog: short write");
  return {};
}

}  // namespace

std::vector<SyslogAddress> DefaultSyslogAddresses() {
  using Kind = SyslogAddress::Kind;
  return {
      {Kind::kDatagram, "/dev/log"},      {Kind::kDatagram, "/var/run/syslog"},
      {Kind::kDatagram, "/var/run/log"},  {Kind::kStream, "/dev/log"},
      {Kind::kStream, "/var/run/syslog"}, {Kind::kStream, "/var/run/log"},
  };
}

std::string SyslogFrame(int priority, std::string_view tag, pid_t pid, absl::CivilSecond local,
                        std::string_view message) {
  std::string frame =
      fmt::format("<{}>{} {:>2} {:02}:{:02}:{:02} {}[{}]: ", priority, kMonths[local.month() - 1],
                  local.day(), local.hour(), local.minute(), local.second(), tag, pid);
  frame.append(message);
  if (message.empty() || message.back() != '\n') frame.push_back('\n');
  return frame;
}

SyslogWriter::SyslogWriter(int facility, std::string tag, SyslogOptions options)
    : facility_(facility), tag_(std::move(tag)), options_(std::move(options)), pid_(::getpid()) {}

SyslogWriter::~SyslogWriter() = default;

Result<std::unique_ptr<SyslogWriter>> SyslogWriter::Open(int facility, std::string tag,
                                                         SyslogOptions options) {
  std::unique_ptr<SyslogWriter> writer(
      new SyslogWriter(facility, std::move(tag), std::move(options)));
  std::lock_guard lock(writer->mu_);
  if (Status st = writer->ConnectLocked(); !st) return Fail(st.error());
  return writer;
}

Status SyslogWriter::ConnectLocked() {
  CloseLocked();
  for (const SyslogAddress& address : options_.addresses) {
    if (UniqueFd fd = Dial(address, options_.send_timeout); fd.valid()) {
      fd_ = std::move(fd);
      return {};
    }
  }
  return Fail(kDeliveryError);
}

void SyslogWriter::CloseLocked() { fd_.reset(); }

Result<size_t> SyslogWriter::WriteMessage(std::string_view message, Severity severity) {
  const int priority = facility_ + static_cast<int>(severity);
  std::lock_guard lock(mu_);
  if (fd_.valid()) {
    const std::string frame =
        SyslogFrame(priority, tag_, pid_, options_.clock->LocalNow(), message);
    if (SendFrame(fd_.get(), frame)) return frame.size();
  }
  if (Status st = ConnectLocked(); !st) return Fail(st.error());
  // Built again: the resent frame carries the time of the resend.
  const std::string frame = SyslogFrame(priority, tag_, pid_, options_.clock->LocalNow(), message);
  if (Status st = SendFrame(fd_.get(), frame); !st) return Fail(st.error());
  return frame.size();
}

void SyslogWriter::Write(std::string_view line, Severity severity) {
  (void)WriteMessage(line, severity);
}

bool SyslogWriter::connected() const {
  std::lock_guard lock(mu_);
  return fd_.valid();
}

}  // namespace backup_monitor
