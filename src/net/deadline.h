// Time limits of one network operation: each step has its own limit, and no step may run past
// the limit of the whole operation. A deadline carries the text that says which limit fired.
#pragma once

#include <chrono>
#include <string>

namespace backup_monitor {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Deadline {
  SteadyTime at;
  // The reason a step gives when the deadline passes, e.g. "timed out after 1m".
  std::string timeout_text;
};

class CallTimer {
 public:
  explicit CallTimer(std::chrono::milliseconds total);

  // The deadline of a step allowed `limit`, cut short by the end of the whole call.
  Deadline Step(std::chrono::milliseconds limit) const;

 private:
  std::chrono::milliseconds total_;
  SteadyTime end_;
};

// Milliseconds left until `at` for poll(2), rounded up so a wait never ends early; 0 when past.
int PollTimeoutMs(SteadyTime at);

}  // namespace backup_monitor
