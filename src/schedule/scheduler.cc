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

// Each run owns a reference to its job, so the job outlives the scheduler if need be.
void StartRun(std::shared_ptr<const Scheduler::Job> job) {
  try {
    std::thread([job = std::move(job)] {
      // An exception that escaped a run would end the whole daemon; it ends this run only.
      try {
        (*job)();
      } catch (const std::exception& e) {
        Logf("Scheduled run failed: {}", e.what());
      } catch (...) {
        LogLine("Scheduled run failed: unknown exception");
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: this run is lost, the next activation tries again.
    Logf("Scheduled run could not start: {}", e.what());
  }
}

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

CronScheduler::CronScheduler(const Clock& clock, Sleeper& sleeper)
    : clock_(clock), sleeper_(sleeper), local_(clock.LocalZone()) {}

CronScheduler::~CronScheduler() { StopForTest(); }

Result<int> CronScheduler::AddJob(std::string_view expr, Job job) {
  auto schedule = ParseSchedule(expr, local_);
  if (!schedule) return Fail(schedule.error());
  bool running = false;
  int id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++last_id_;
    Entry entry{id, std::move(*schedule), std::make_shared<const Job>(std::move(job)),
                std::nullopt};
    running = running_;
    if (running) entry.next = entry.schedule.Next(clock_.Now());
    entries_.push_back(std::move(entry));
  }
  // The firing thread may be asleep until a later activation than the new entry's.
  if (running) sleeper_.Wake();
  return id;
}

void CronScheduler::Start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  const absl::Time now = clock_.Now();
  for (Entry& entry : entries_) entry.next = entry.schedule.Next(now);
  try {
    thread_ = std::thread(&CronScheduler::Run, this);
  } catch (const std::system_error& e) {
    // Without its thread the daemon would run on and never check anything.
    FatalLine(fmt::format("Scheduler could not start: {}", e.what()));
  }
  running_ = true;
}

void CronScheduler::StopForTest() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  sleeper_.Wake();
  if (thread_.joinable()) thread_.join();
}

void CronScheduler::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const absl::Duration sleep = FireDue(clock_.Now());
    lock.unlock();
    sleeper_.SleepFor(sleep);
    lock.lock();
  }
}

absl::Duration CronScheduler::FireDue(absl::Time now) {
  std::vector<Entry*> due;
  for (Entry& entry : entries_) {
    if (entry.next && *entry.next <= now) due.push_back(&entry);
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const Entry* a, const Entry* b) { return *a->next < *b->next; });
  for (Entry* entry : due) {
    StartRun(entry->job);
    // Counted from the wake time: activations missed while asleep are not made up.
    entry->next = entry->schedule.Next(now);
  }
  std::optional<absl::Time> earliest;
  for (const Entry& entry : entries_) {
    if (entry.next && (!earliest || *entry.next < *earliest)) earliest = entry.next;
  }
  if (!earliest) return absl::InfiniteDuration();
  return std::max(*earliest - now, absl::ZeroDuration());
}

}  // namespace backup_monitor
