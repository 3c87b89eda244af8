#include "base/service_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

// A datagram socket bound to `name` (a path, or "@name" for an abstract one), as the service
// manager holds it.
UniqueFd BindDatagramSocket(const std::string& name) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), name.size());
  socklen_t len = offsetof(sockaddr_un, sun_path) + name.size();
  if (name[0] == '@') {
    addr.sun_path[0] = '\0';
  } else {
    ++len;
  }
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
  return fd;
}

std::string Receive(int fd) {
  char buf[256];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n < 0 ? "(nothing)" : std::string(buf, static_cast<size_t>(n));
}

TEST(ServiceNotifyTest, ReachesPathAndAbstractSockets) {
  const std::string path = ::testing::TempDir() + "notify-" + std::to_string(::getpid());
  const std::string abstract = "@bm-notify-test-" + std::to_string(::getpid());
  for (const std::string& name : {path, abstract}) {
    UniqueFd listener = BindDatagramSocket(name);
    ASSERT_TRUE(SendServiceNotification(name, "READY=1")) << name;
    EXPECT_EQ(Receive(listener.get()), "READY=1") << name;
  }
  ::unlink(path.c_str());
}

TEST(ServiceNotifyTest, FailsAtOnceWhenNobodyCanTakeIt) {
  const std::string abstract = "@bm-notify-full-" + std::to_string(::getpid());
  UniqueFd listener = BindDatagramSocket(abstract);
  // A listener that never reads: the queue fills, and then a send must fail, not wait.
  Status sent;
  for (int i = 0; i < 100000 && sent; ++i) sent = SendServiceNotification(abstract, "STATUS=x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "send: resource temporarily unavailable");

  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"@bm-notify-nobody-listens", "send: connection refused"},
      {"relative/path", "notify socket: invalid path"},
      {"", "notify socket: invalid path"},
  };
  for (const auto& c : cases) {
    const Status failed = SendServiceNotification(c.name, "READY=1");
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

}  // namespace
}  // namespace backup_monitor
