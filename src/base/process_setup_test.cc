#include "base/process_setup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace backup_monitor {
namespace {

bool HasDefaultAction(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// Runs in a child that starts from the default SIGPIPE action, so the test does not depend on
// what this test program's own main did. Exit 0: the write failed with EPIPE and the child lived;
// 2 and up: which expectation failed; killed by SIGPIPE: the set-up did not take.
int WriteToClosedPeerAfterSetUp() {
  std::signal(SIGPIPE, SIG_DFL);
  SetUpProcess();
  struct sigaction pipe_action {};
  if (sigaction(SIGPIPE, nullptr, &pipe_action) != 0 || pipe_action.sa_handler != SIG_IGN) {
    return 2;
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    if (!HasDefaultAction(signal)) return 3;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 4;
  close(fds[1]);
  // write(2), as OpenSSL's socket BIO does, not send(MSG_NOSIGNAL).
  const ssize_t n = write(fds[0], "x", 1);
  if (n != -1 || errno != EPIPE) return 5;
  return 0;
}

TEST(ProcessSetUpTest, WriteToAClosedPeerFailsWithEpipeInsteadOfEndingTheProcess) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(WriteToClosedPeerAfterSetUp());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The network tests of this program (a peer that resets mid-write) count on the same set-up as the
// programs they stand for.
TEST(ProcessSetUpTest, TheUnitTestsRunWithIt) {
  struct sigaction pipe_action {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe_action), 0);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace backup_monitor
