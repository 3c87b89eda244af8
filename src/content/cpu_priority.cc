#include "content/cpu_priority.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace backup_monitor {
namespace {

bool HasEffectiveCapability(int capability) {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

// The kernel lets a thread leave SCHED_IDLE only as it would let it set its nice value: with
// CAP_SYS_NICE, or within RLIMIT_NICE (whose figure for nice n is 20 - n). Without either, a
// thread put at SCHED_IDLE would stay there, and the rest of its run with it.
bool MayLeaveIdle() {
  if (HasEffectiveCapability(CAP_SYS_NICE)) return true;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // who 0: the calling thread
  if (nice == -1 && errno != 0) return false;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(20 - nice) <= limit.rlim_cur;
}

}  // namespace

IdleCpuPriority::IdleCpuPriority() {
  // pid 0: the calling thread alone, not the whole process.
  const int policy = sched_getscheduler(0);
  sched_param param{};
  if (policy < 0 || sched_getparam(0, &param) != 0) return;
  if ((policy & ~SCHED_RESET_ON_FORK) == SCHED_IDLE || !MayLeaveIdle()) return;
  const sched_param idle{.sched_priority = 0};
  if (sched_setscheduler(0, SCHED_IDLE, &idle) != 0) return;
  previous_policy_ = policy;
  previous_priority_ = param.sched_priority;
}

IdleCpuPriority::~IdleCpuPriority() {
  if (previous_policy_ < 0) return;
  const sched_param previous{.sched_priority = previous_priority_};
  sched_setscheduler(0, previous_policy_, &previous);
}

}  // namespace backup_monitor
