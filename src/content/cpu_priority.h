// The calling thread at the idle CPU policy (SCHED_IDLE) while a scope lasts: a content check
// decompresses whole backup files, and the database on the same machine must not wait for it.
#pragma once

namespace backup_monitor {

class IdleCpuPriority {
 public:
  // Puts the calling thread at SCHED_IDLE, best effort: a kernel or filter that refuses leaves
  // the policy as it was, and so does a thread that could not come back from it (leaving
  // SCHED_IDLE needs CAP_SYS_NICE or an RLIMIT_NICE that allows the thread's nice value).
  IdleCpuPriority();
  // Gives the thread back the policy and priority it had.
  ~IdleCpuPriority();
  IdleCpuPriority(const IdleCpuPriority&) = delete;
  IdleCpuPriority& operator=(const IdleCpuPriority&) = delete;

 private:
  int previous_policy_ = -1;
  int previous_priority_ = 0;
};

}  // namespace backup_monitor
