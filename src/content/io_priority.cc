#include "content/io_priority.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace backup_monitor {
namespace {

// From linux/ioprio.h, which not every kernel-header package ships.
constexpr int kWhoProcess = 1;  // with id 0: the calling thread
constexpr int kClassShift = 13;
constexpr int kClassIdle = 3;

int GetPriority() { return static_cast<int>(syscall(SYS_ioprio_get, kWhoProcess, 0)); }
int SetPriority(int priority) {
  return static_cast<int>(syscall(SYS_ioprio_set, kWhoProcess, 0, priority));
}

}  // namespace

IdleIoPriority::IdleIoPriority() {
  const int current = GetPriority();
  if (current < 0) return;
  if (SetPriority(kClassIdle << kClassShift) == 0) previous_ = current;
}

IdleIoPriority::~IdleIoPriority() {
  if (previous_ >= 0) SetPriority(previous_);
}

int IdleIoPriority::Current() { return GetPriority(); }

}  // namespace backup_monitor
