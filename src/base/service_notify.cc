#include "base/service_notify.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

// Set once by ReadServiceNotifySocket before any thread that reads it starts.
std::string& NotifySocketPath() {
  static std::string* path = new std::string;
  return *path;
}

}  // namespace

Status SendServiceNotification(std::string_view socket_path, std::string_view message) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() < 2 || socket_path.size() >= sizeof(addr.sun_path) ||
      (socket_path[0] != '/' && socket_path[0] != '@') ||
      socket_path.find('\0') != std::string_view::npos) {
    return Fail("notify socket: invalid path");
  }
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  // An abstract socket's name starts with a NUL byte and is exactly as long as given.
  if (socket_path[0] == '@') addr.sun_path[0] = '\0';
  const socklen_t addr_len = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + socket_path.size() + (socket_path[0] == '@' ? 0 : 1));

  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Fail("socket: " + ErrnoText(errno));
  for (;;) {
    const ssize_t sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), addr_len);
    if (sent >= 0) return {};
    if (errno != EINTR) return Fail("send: " + ErrnoText(errno));
  }
}

void ReadServiceNotifySocket() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  NotifySocketPath() = path != nullptr ? path : "";
}

bool ServiceNotifyEnabled() { return !NotifySocketPath().empty(); }

void NotifyService(std::string_view message) {
  if (!ServiceNotifyEnabled()) return;
  (void)SendServiceNotification(NotifySocketPath(), message);
}

std::string ReloadingMessage() {
  // steady_clock is CLOCK_MONOTONIC on Linux, the clock the protocol names.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return fmt::format("RELOADING=1\nMONOTONIC_USEC={}",
                     std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

}  // namespace backup_monitor
