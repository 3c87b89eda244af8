// The scheduler behind ParseCrontab: one firing thread that sleeps in elapsed time until the
// earliest next activation and starts each due job on a new detached thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "base/clock.h"
#include "schedule/crontab.h"
#include "schedule/schedule.h"

namespace backup_monitor {

// How the firing thread waits. The real one waits on the monotonic clock, so that setting the
// wall clock neither shortens nor lengthens a sleep; a test one lets a test decide when the
// sleep ends.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `d` of elapsed time (absl::InfiniteDuration(): without a limit) or until Wake(),
  // whichever comes first. A Wake() that came while nobody slept ends the next sleep at once.
  virtual void SleepFor(absl::Duration d) = 0;
  virtual void Wake() = 0;
};

// Waits on std::chrono::steady_clock: one timed wait per sleep, no periodic wake-ups.
class ElapsedTimeSleeper : public Sleeper {
 public:
  void SleepFor(absl::Duration d) override;
  void Wake() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

class CronScheduler : public Scheduler {
 public:
  // Neither is owned; both must outlive the scheduler. Expressions without a zone prefix are
  // matched in clock.LocalZone() as it is now.
  CronScheduler(const Clock& clock, Sleeper& sleeper);
  // Stops and joins the firing thread, so that a scheduler that goes out of scope (only ever in
  // tests: the daemon's lives until the process ends) leaves no thread behind. Runs already
  // started go on: each owns its job.
  ~CronScheduler() override;

  // Entry numbers count from 1. The error is the parse error itself. Adding to a running
  // scheduler counts the entry's first activation from the moment of adding.
  Result<int> AddJob(std::string_view expr, Job job) override;
  // Computes each entry's next activation from now and starts the firing thread. A second call
  // does nothing.
  void Start() override;

  // The zone of expressions without a zone prefix.
  const absl::TimeZone& local_zone() const { return local_; }

  // Ends the firing loop and joins its thread. For tests: the daemon never stops its scheduler.
  void StopForTest();

 private:
  struct Entry {
    int id;
    Schedule schedule;
    std::shared_ptr<const Job> job;
    std::optional<absl::Time> next;
  };

  void Run();
  // Starts every entry that is due at `now` and counts its next activation from `now`. Gives how
  // long to sleep until the earliest next activation.
  absl::Duration FireDue(absl::Time now);

  const Clock& clock_;
  Sleeper& sleeper_;
  const absl::TimeZone local_;

  std::mutex mu_;
  std::vector<Entry> entries_;
  int last_id_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// ParseCrontab with the clock and the sleeper injected, for tests and benchmarks.
Result<std::unique_ptr<CronScheduler>> ParseCrontab(std::string_view expr, const Clock& clock,
                                                    Sleeper& sleeper);

}  // namespace backup_monitor
