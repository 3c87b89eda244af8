// The scheduler: one firing thread that sleeps in elapsed time until the schedule's next
// activation and starts the job on a new detached thread each time it is due.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "absl/time/time.h"
#include "base/clock.h"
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

class Scheduler {
 public:
  using Job = std::function<void()>;

  // Runs overlap when one lasts past the next activation, but a run can also block for ever (a
  // hung NFS mount, a lock that is never released). Without a bound every firing would leave one
  // more stuck thread behind, so a firing while this many runs are still going is skipped.
  static constexpr int kMaxRunsInFlight = 8;

  // Fires `job` on `schedule`. Neither the clock nor the sleeper is owned; both must outlive the
  // scheduler.
  Scheduler(Schedule schedule, Job job, const Clock& clock, Sleeper& sleeper);
  // Stops and joins the firing thread, so that a scheduler that goes out of scope (only ever in
  // tests: the daemon's lives until the process ends) leaves no thread behind. Runs already
  // started go on: each owns its job.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Computes the next activation from now and starts the firing thread; returns at once. A second
  // call does nothing. Call Start, StopForTest and the destructor from one thread.
  void Start();

  // Fires `job` on `schedule` from now on, in place of what it fired so far (a reloaded
  // configuration); runs already started go on with the job they started with. A schedule that
  // differs counts its next activation from now, but an activation already due still fires, with
  // the new job. An equal one keeps its next activation, so that a reload every few minutes
  // cannot put off an "@every 1h" for ever. May be called from any thread, before or after Start.
  void Replace(Schedule schedule, Job job);

  // Runs started and not yet finished.
  int runs_in_flight() const { return runs_in_flight_->load(); }

  // Ends the firing loop and joins its thread. For tests: the daemon never stops its scheduler.
  void StopForTest();

 private:
  void Run();
  // Starts the job when its activation is due at `now` and counts the next activation from `now`.
  // Gives how long to sleep until that activation.
  absl::Duration FireIfDue(absl::Time now);
  void StartRun(std::shared_ptr<const Job> job);

  const Clock& clock_;
  Sleeper& sleeper_;
  // Shared with the runs, which may outlive the scheduler. Only the firing thread counts up.
  const std::shared_ptr<std::atomic<int>> runs_in_flight_ = std::make_shared<std::atomic<int>>(0);
  // What to fire and when: set by Start and Replace, read and advanced by the firing thread.
  std::mutex mu_;
  Schedule schedule_;
  // Each run holds its own reference, so a replaced job lives until its last run has ended.
  std::shared_ptr<const Job> job_;
  std::optional<absl::Time> next_;
  bool started_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace backup_monitor
