// Idle I/O priority for the calling thread while a scope lasts: a content check reads whole
// backup files, and the database on the same disks must not wait for it.
#pragma once

namespace backup_monitor {

class IdleIoPriority {
 public:
  // Puts the calling thread in the idle I/O class (best effort: a kernel that refuses leaves
  // the priority as it was).
  IdleIoPriority();
  // Gives the thread back the priority it had.
  ~IdleIoPriority();
  IdleIoPriority(const IdleIoPriority&) = delete;
  IdleIoPriority& operator=(const IdleIoPriority&) = delete;

  // The calling thread's I/O priority as ioprio_get(2) reports it, or -1.
  static int Current();

 private:
  int previous_ = -1;
};

}  // namespace backup_monitor
