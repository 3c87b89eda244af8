#include "base/process_setup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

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

// Runs in a child. Exit 0: a SIGHUP sent to the process while a second thread ran was left
// pending for the wait, which took it, and SIGTERM still ends the process; 2 and up: which
// expectation failed; killed by SIGHUP: some thread took it by its default action.
int ReloadSignalWaitsForTheWait() {
  BlockReloadSignal();
  int fds[2];
  if (pipe(fds) != 0) return 2;
  // Blocked in read(2) until the child exits: a thread the signal could go to.
  std::thread([fd = fds[0]] {
    char c;
    (void)read(fd, &c, 1);
  }).detach();
  if (kill(getpid(), SIGHUP) != 0) return 3;
  WaitForReloadSignal();
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGHUP) != 0) return 4;
  sigset_t blocked;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return 5;
  if (sigismember(&blocked, SIGTERM) != 0 || !HasDefaultAction(SIGTERM)) return 6;
  return 0;
}

TEST(ProcessSetUpTest, ABlockedReloadSignalIsTakenByTheWaitNotByADefaultAction) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(ReloadSignalWaitsForTheWait());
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
