#include "config/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/fake_clock.h"
#include "base/log.h"

namespace backup_monitor {
namespace {

absl::Time At(const std::string& rfc3339) {
  absl::Time t;
  std::string err;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) << rfc3339 << ": " << err;
  return t;
}

// Bounds every wait of a test on another thread, so that a broken scheduler fails the test
// instead of hanging it. Never reached when the scheduler works.
constexpr auto kGiveUp = std::chrono::seconds(30);

// A sleeper that sleeps until the test wakes it: the test sees each sleep the firing thread asks
// for, moves the fake clock while the thread sleeps, and then wakes it.
class ScriptedSleeper : public Sleeper {
 public:
  void SleepFor(absl::Duration d) override {
    std::unique_lock lock(mu_);
    requests_.push_back(d);
    cv_.notify_all();
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  // Waits until the firing thread has asked for its `n`-th sleep (counted from 1) and gives its
  // length.
  absl::Duration AwaitSleep(size_t n) {
    std::unique_lock lock(mu_);
    const bool asleep = cv_.wait_for(lock, kGiveUp, [&] { return requests_.size() >= n; });
    EXPECT_TRUE(asleep) << "the firing thread never asked for sleep " << n;
    return asleep ? requests_[n - 1] : absl::ZeroDuration();
  }
  size_t sleeps() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<absl::Duration> requests_;
  bool woken_ = false;
};

// What the jobs did, shared with them so that it outlives any run still under way.
class RunLog {
 public:
  void Record(const std::string& what) {
    std::lock_guard lock(mu_);
    runs_.push_back(what);
    cv_.notify_all();
  }
  // The runs, once there are at least `n`.
  std::vector<std::string> Await(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kGiveUp, [&] { return runs_.size() >= n; }))
        << "only " << runs_.size() << " of " << n << " runs";
    return runs_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> runs_;
};

// Takes the process logger's lines and lets the test wait for them.
class AwaitableLog : public LogSink {
 public:
  AwaitableLog() { ProcessLogger().SetSink(this); }
  ~AwaitableLog() override { ProcessLogger().SetSink(nullptr); }
  void Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    // Without the 20-byte date header and the line break.
    lines_.emplace_back(line.substr(20, line.size() - 21));
    cv_.notify_all();
  }
  std::vector<std::string> Await(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kGiveUp, [&] { return lines_.size() >= n; }));
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A gate that a run waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Every test here drives the firing thread from the test's own thread.
class SchedulerConcurrencyTest : public ::testing::Test {
 protected:
  // Starts a scheduler at `start` (UTC is the local zone) with one job per expression; each run
  // records the job's expression.
  void StartAt(const std::string& start, const std::vector<std::string>& exprs) {
    clock_.Set(At(start));
    auto made = ParseCrontab(exprs.front(), clock_, sleeper_);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    scheduler_ = std::move(*made);
    for (const std::string& expr : exprs) {
      auto id = scheduler_->AddJob(expr, [log = log_, expr] { log->Record(expr); });
      ASSERT_TRUE(id.has_value()) << id.error().text();
    }
    scheduler_->Start();
  }

  // While the firing thread sleeps: sets the clock to `now`, wakes the thread and gives the
  // length of the sleep it asks for next.
  absl::Duration WakeAt(const std::string& now) {
    const size_t next = sleeper_.sleeps() + 1;
    clock_.Set(At(now));
    sleeper_.Wake();
    return sleeper_.AwaitSleep(next);
  }

  FakeClock clock_{absl::UnixEpoch(), absl::UTCTimeZone()};
  ScriptedSleeper sleeper_;
  std::shared_ptr<RunLog> log_ = std::make_shared<RunLog>();
  std::unique_ptr<CronScheduler> scheduler_;
};

TEST_F(SchedulerConcurrencyTest, FirstRunComesStrictlyAfterStart) {
  // Started on an activation: that one is not run, the next is an hour away.
  StartAt("2026-01-01T10:00:00Z", {"0 * * * *"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Hours(1));
  EXPECT_EQ(WakeAt("2026-01-01T11:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(1), std::vector<std::string>{"0 * * * *"});
}

TEST_F(SchedulerConcurrencyTest, SleepsUntilTheEarliestEntryAndRunsWhatIsDue) {
  StartAt("2026-01-01T10:00:00.3Z", {"*/5 * * * *", "@every 90s"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Milliseconds(89'700));
  struct Step {
    std::string wake;
    absl::Duration sleep;
    std::string run;
  };
  const std::vector<Step> steps = {
      {"2026-01-01T10:01:30Z", absl::Seconds(90), "@every 90s"},
      {"2026-01-01T10:03:00Z", absl::Seconds(90), "@every 90s"},
      {"2026-01-01T10:04:30Z", absl::Seconds(30), "@every 90s"},
      {"2026-01-01T10:05:00Z", absl::Minutes(1), "*/5 * * * *"},
      {"2026-01-01T10:06:00Z", absl::Seconds(90), "@every 90s"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(WakeAt(steps[i].wake), steps[i].sleep) << steps[i].wake;
    // Runs are threads of their own: wait for each before the next wake-up to know who ran.
    EXPECT_EQ(log_->Await(i + 1).at(i), steps[i].run) << steps[i].wake;
  }
}

TEST_F(SchedulerConcurrencyTest, LateWakeUpRunsEveryDueEntryOnce) {
  StartAt("2026-01-01T10:00:30Z", {"0 12 * * *", "@every 1h", "0 11 * * *", "0 13 * * *"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Minutes(59) + absl::Seconds(30));
  // Woken after three of them were due: each of those runs once.
  EXPECT_EQ(WakeAt("2026-01-01T12:30:00Z"), absl::Minutes(30));
  std::vector<std::string> runs = log_->Await(3);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"0 11 * * *", "0 12 * * *", "@every 1h"}));
}

TEST_F(SchedulerConcurrencyTest, LateWakeUpRunsOnceAndCountsOnFromTheWakeTime) {
  StartAt("2026-01-01T10:00:30Z", {"0 * * * *"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Seconds(59 * 60 + 30));
  // Suspended for three activations: one run, then the next activation after 13:20.
  EXPECT_EQ(WakeAt("2026-01-01T13:20:00Z"), absl::Minutes(40));
  EXPECT_EQ(WakeAt("2026-01-01T14:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(2), (std::vector<std::string>{"0 * * * *", "0 * * * *"}));
}

TEST_F(SchedulerConcurrencyTest, ClockSetBackFindsNothingDueAndSleepsUntilTheActivation) {
  StartAt("2026-01-01T10:00:30Z", {"0 * * * *"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Seconds(59 * 60 + 30));
  EXPECT_EQ(WakeAt("2026-01-01T09:00:00Z"), absl::Hours(2));
  // An early or spurious wake-up changes nothing either.
  EXPECT_EQ(WakeAt("2026-01-01T10:59:59.5Z"), absl::Milliseconds(500));
  EXPECT_EQ(WakeAt("2026-01-01T11:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(1), std::vector<std::string>{"0 * * * *"});
}

TEST_F(SchedulerConcurrencyTest, EntryWithoutActivationNeverRuns) {
  StartAt("2026-01-01T10:00:00Z", {"0 0 30 2 *"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::InfiniteDuration());
  // Beside another entry it does not shorten the sleep, and a wake-up runs only the other.
  scheduler_->AddJob("@hourly", [log = log_] { log->Record("@hourly"); });
  EXPECT_EQ(sleeper_.AwaitSleep(2), absl::Hours(1));
  EXPECT_EQ(WakeAt("2030-02-28T11:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(1), std::vector<std::string>{"@hourly"});
}

TEST_F(SchedulerConcurrencyTest, AddedWhileRunningCountsFromTheMomentOfAdding) {
  StartAt("2026-01-01T10:00:00Z", {"@daily"});
  EXPECT_EQ(sleeper_.AwaitSleep(1), absl::Hours(14));
  // The firing thread is asleep; the test is the only one touching the clock.
  clock_.Set(At("2026-01-01T10:20:10Z"));
  auto id = scheduler_->AddJob("*/30 * * * *", [log = log_] { log->Record("*/30"); });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, 2);
  EXPECT_EQ(sleeper_.AwaitSleep(2), absl::Seconds(9 * 60 + 50));
}

TEST_F(SchedulerConcurrencyTest, AddJobGivesEntryNumbersOrTheParseError) {
  StartAt("2026-01-01T10:00:00Z", {"@daily"});
  auto second = scheduler_->AddJob("@hourly", [] {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 2);
  auto bad = scheduler_->AddJob("0 5 * * 7", [] {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "end of range (7) above maximum (6): 7");
}

TEST_F(SchedulerConcurrencyTest, ExceptionEscapingARunEndsOnlyThatRun) {
  AwaitableLog captured;
  clock_.Set(At("2026-01-01T10:00:00Z"));
  auto made = ParseCrontab("@hourly", clock_, sleeper_);
  ASSERT_TRUE(made.has_value());
  scheduler_ = std::move(*made);
  ASSERT_TRUE(scheduler_->AddJob("@hourly", [] { throw std::runtime_error("boom"); }));
  scheduler_->Start();
  sleeper_.AwaitSleep(1);
  WakeAt("2026-01-01T11:00:00Z");
  WakeAt("2026-01-01T12:00:00Z");
  EXPECT_EQ(captured.Await(2),
            (std::vector<std::string>{"Scheduled run failed: boom", "Scheduled run failed: boom"}));
}

TEST_F(SchedulerConcurrencyTest, RunsOverlapAndOutliveTheScheduler) {
  auto gate = std::make_shared<Gate>();
  clock_.Set(At("2026-01-01T10:00:00Z"));
  auto made = ParseCrontab("* * * * *", clock_, sleeper_);
  ASSERT_TRUE(made.has_value());
  scheduler_ = std::move(*made);
  // The job owns state that must live as long as any run uses it, even after the scheduler.
  auto owned = std::make_shared<std::string>("still here");
  ASSERT_TRUE(scheduler_->AddJob("* * * * *", [log = log_, gate, owned] {
    log->Record("started");
    gate->Pass();
    log->Record("finished: " + *owned);
  }));
  owned.reset();
  scheduler_->Start();
  sleeper_.AwaitSleep(1);
  WakeAt("2026-01-01T10:01:00Z");
  WakeAt("2026-01-01T10:02:00Z");
  // Both runs have started while neither has finished.
  EXPECT_EQ(log_->Await(2), (std::vector<std::string>{"started", "started"}));
  scheduler_.reset();
  gate->Open();
  EXPECT_EQ(log_->Await(4), (std::vector<std::string>{"started", "started", "finished: still here",
                                                      "finished: still here"}));
}

TEST(SchedulerSleeperTest, WakeEndsTheNextSleepAndLongSleepsNeedNoTimePoint) {
  ElapsedTimeSleeper sleeper;
  // Each of these would block for ever (or overflow a time point) if the wake were lost.
  sleeper.Wake();
  sleeper.SleepFor(absl::InfiniteDuration());
  sleeper.Wake();
  sleeper.SleepFor(absl::Hours(24 * 365 * 300));
  sleeper.Wake();
  sleeper.SleepFor(absl::Hours(24 * 365 * 99));
  // Nothing to wait for at all.
  sleeper.SleepFor(absl::ZeroDuration());
  sleeper.SleepFor(-absl::Hours(1));
}

}  // namespace
}  // namespace backup_monitor
