#include "schedule/scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "base/log.h"

namespace backup_monitor {
namespace {

// Longer sleeps than this wait without a limit: steady_clock's time points cannot hold them, and
// no activation that far away is worth a wake-up.
constexpr absl::Duration kLongestTimedSleep = absl::Hours(24 * 365 * 100);

}  // namespace

void ElapsedTimeSleeper::SleepFor(absl::Duration d) {
  std::unique_lock lock(mu_);
  if (d >= kLongestTimedSleep) {
    cv_.wait(lock, [&] { return woken_; });
  } else {
    const auto deadline = std::chrono::steady_clock::now() +
                          absl::ToChronoNanoseconds(std::max(d, absl::ZeroDuration()));
    cv_.wait_until(lock, deadline, [&] { return woken_; });
  }
  woken_ = false;
}

void ElapsedTimeSleeper::Wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

Scheduler::Scheduler(Schedule schedule, Job job, const Clock& clock, Sleeper& sleeper)
    : clock_(clock),
      sleeper_(sleeper),
      schedule_(std::move(schedule)),
      job_(std::make_shared<const Job>(std::move(job))) {}

Scheduler::~Scheduler() { StopForTest(); }

void Scheduler::Start() {
  if (started_) return;
  started_ = true;
  {
    std::lock_guard lock(mu_);
    next_ = schedule_.Next(clock_.Now());
  }
  try {
    thread_ = std::thread(&Scheduler::Run, this);
  } catch (const std::system_error& e) {
    // Without its thread the daemon would run on and never check anything.
    FatalLine(fmt::format("Scheduler could not start: {}", e.what()));
  }
}

void Scheduler::Replace(Schedule schedule, Job job) {
  auto replacement = std::make_shared<const Job>(std::move(job));
  {
    std::lock_guard lock(mu_);
    const absl::Time now = clock_.Now();
    if (schedule != schedule_) {
      schedule_ = std::move(schedule);
      if (!(next_ && *next_ <= now)) next_ = schedule_.Next(now);
    }
    // The old job is let go of outside the lock: when no run holds it, its configuration goes
    // with it.
    job_.swap(replacement);
  }
  // The firing thread computes its sleep anew.
  sleeper_.Wake();
}

void Scheduler::StopForTest() {
  stopping_ = true;
  sleeper_.Wake();
  if (thread_.joinable()) thread_.join();
}

void Scheduler::Run() {
  while (!stopping_) sleeper_.SleepFor(FireIfDue(clock_.Now()));
}

absl::Duration Scheduler::FireIfDue(absl::Time now) {
  std::shared_ptr<const Job> job;
  absl::Duration sleep = absl::InfiniteDuration();
  {
    std::lock_guard lock(mu_);
    if (next_ && *next_ <= now) {
      job = job_;
      // Counted from the wake time: activations missed while asleep are not made up.
      next_ = schedule_.Next(now);
    }
    if (next_) sleep = std::max(*next_ - now, absl::ZeroDuration());
  }
  if (job) StartRun(std::move(job));
  return sleep;
}

void Scheduler::StartRun(std::shared_ptr<const Job> job) {
  if (const int going = runs_in_flight_->load(); going >= kMaxRunsInFlight) {
    Logf("Skipping scheduled run: {} earlier runs are still going", going);
    return;
  }
  ++*runs_in_flight_;
  try {
    // Each run owns a reference to the job and to the count, so both outlive the scheduler if
    // need be.
    std::thread([job = std::move(job), runs_in_flight = runs_in_flight_] {
      // An exception that escaped a run would end the whole daemon; it ends this run only.
      try {
        (*job)();
      } catch (const std::exception& e) {
        Logf("Scheduled run failed: {}", e.what());
      } catch (...) {
        LogLine("Scheduled run failed: unknown exception");
      }
      --*runs_in_flight;
    }).detach();
  } catch (const std::system_error& e) {
    --*runs_in_flight_;
    // Out of threads: this run is lost, the next activation tries again.
    Logf("Scheduled run could not start: {}", e.what());
  }
}

}  // namespace backup_monitor
