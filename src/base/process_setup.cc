#include "base/process_setup.h"

#include <malloc.h>
#include <pthread.h>

#include <csignal>

namespace backup_monitor {

void SetUpProcess() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

sigset_t ReloadSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockReloadSignal() {
  const sigset_t set = ReloadSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForReloadSignal() {
  const sigset_t set = ReloadSignalSet();
  // -1 with EINTR when a stop and continue interrupted the wait: wait on.
  while (sigwaitinfo(&set, nullptr) != SIGHUP) {
  }
}

void UseOneMallocArena() { ::mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace backup_monitor
