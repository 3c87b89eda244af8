#include "net/deadline.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>

#include "absl/time/time.h"

namespace backup_monitor {

CallTimer::CallTimer(std::chrono::milliseconds total)
    : total_(total), end_(std::chrono::steady_clock::now() + total) {}

Deadline CallTimer::Step(std::chrono::milliseconds limit) const {
  SteadyTime at = std::chrono::steady_clock::now() + limit;
  if (at <= end_) {
    return {at, fmt::format("timed out after {}", absl::FormatDuration(absl::FromChrono(limit)))};
  }
  return {end_, fmt::format("timed out: the time limit of {} for the whole e-mail ran out",
                            absl::FormatDuration(absl::FromChrono(total_)))};
}

int PollTimeoutMs(SteadyTime at) {
  auto left = at - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace backup_monitor
