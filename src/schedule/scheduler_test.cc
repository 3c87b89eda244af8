#include "schedule/scheduler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/testing/fake_clock.h"
#include "schedule/crontab.h"
#include "schedule/test_times.h"

namespace backup_monitor {
namespace {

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
  void Write(std::string_view line, Severity /*severity*/) override {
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

// A gate that runs wait at until the test lets them through, one at a time or all at once.
class Gate {
 public:
  void Release(int runs) {
    std::lock_guard lock(mu_);
    tickets_ += runs;
    cv_.notify_all();
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kGiveUp, [&] { return open_ || tickets_ > 0; }));
    if (!open_ && tickets_ > 0) --tickets_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int tickets_ = 0;
  bool open_ = false;
};

// Every test here drives the firing thread from the test's own thread.
class SchedulerConcurrencyTest : public ::testing::Test {
 protected:
  // Starts a scheduler at `start` (UTC is the local zone) on `expr`. Each run records the
  // expression, unless the test gives a job of its own.
  // Any scheduler and sleeper of an earlier start are dropped first, so a table of cases can
  // start one scheduler per case.
  void StartAt(const std::string& start, const std::string& expr, Scheduler::Job job = nullptr) {
    scheduler_.reset();
    sleeper_ = std::make_unique<ScriptedSleeper>();
    log_ = std::make_shared<RunLog>();
    clock_.Set(At(start));
    auto schedule = ParseCrontab(expr, clock_);
    ASSERT_TRUE(schedule.has_value()) << schedule.error().text();
    if (!job) job = [log = log_, expr] { log->Record(expr); };
    scheduler_ =
        std::make_unique<Scheduler>(std::move(*schedule), std::move(job), clock_, *sleeper_);
    scheduler_->Start();
  }

  // While the firing thread sleeps: sets the clock to `now`, wakes the thread and gives the
  // length of the sleep it asks for next.
  absl::Duration WakeAt(const std::string& now) {
    const size_t next = sleeper_->sleeps() + 1;
    clock_.Set(At(now));
    sleeper_->Wake();
    return sleeper_->AwaitSleep(next);
  }

  // Whether the count of runs under way reaches `n`. A run leaves the count only after its job
  // has returned, on its own thread, so the test has to wait for it.
  bool AwaitRunsInFlight(int n) {
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    while (scheduler_->runs_in_flight() != n) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  FakeClock clock_{absl::UnixEpoch(), absl::UTCTimeZone()};
  std::unique_ptr<ScriptedSleeper> sleeper_;
  std::shared_ptr<RunLog> log_;
  // Declared last: dropped first, while the clock and the sleeper it uses still exist.
  std::unique_ptr<Scheduler> scheduler_;
};

TEST_F(SchedulerConcurrencyTest, FirstRunComesStrictlyAfterStart) {
  // Started on an activation: that one is not run, the next is an hour away.
  StartAt("2026-01-01T10:00:00Z", "0 * * * *");
  EXPECT_EQ(sleeper_->AwaitSleep(1), absl::Hours(1));
  EXPECT_EQ(WakeAt("2026-01-01T11:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(1), std::vector<std::string>{"0 * * * *"});
}

TEST_F(SchedulerConcurrencyTest, SleepsUntilTheNextActivationAndRunsWhenDue) {
  struct Step {
    std::string wake;
    absl::Duration sleep;
  };
  struct Case {
    std::string expr;
    absl::Duration first_sleep;
    std::vector<Step> steps;
  };
  // Started 0.3 s past a whole second: an interval counts from that whole second, a calendar
  // schedule sleeps until its minute.
  const std::vector<Case> cases = {
      {"@every 90s",
       absl::Milliseconds(89'700),
       {{"2026-01-01T10:01:30Z", absl::Seconds(90)},
        {"2026-01-01T10:03:00Z", absl::Seconds(90)},
        {"2026-01-01T10:04:30Z", absl::Seconds(90)}}},
      {"*/5 * * * *",
       absl::Minutes(5) - absl::Milliseconds(300),
       {{"2026-01-01T10:05:00Z", absl::Minutes(5)}, {"2026-01-01T10:10:00Z", absl::Minutes(5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    StartAt("2026-01-01T10:00:00.3Z", c.expr);
    EXPECT_EQ(sleeper_->AwaitSleep(1), c.first_sleep);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(WakeAt(c.steps[i].wake), c.steps[i].sleep) << c.steps[i].wake;
      // Runs are threads of their own: wait for each before the next wake-up.
      EXPECT_EQ(log_->Await(i + 1).size(), i + 1) << c.steps[i].wake;
    }
  }
}

TEST_F(SchedulerConcurrencyTest, LateWakeUpRunsOnceAndCountsOnFromTheWakeTime) {
  struct Case {
    std::string expr;
    absl::Duration first_sleep;
    absl::Duration sleep_after_late_wake;
    std::string next_activation;
  };
  // Suspended from 10:00:30 until 13:20, past three activations: one run, then the next
  // activation counted from 13:20.
  const std::vector<Case> cases = {
      {"0 * * * *", absl::Seconds(59 * 60 + 30), absl::Minutes(40), "2026-01-01T14:00:00Z"},
      {"@every 1h", absl::Hours(1), absl::Hours(1), "2026-01-01T14:20:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    StartAt("2026-01-01T10:00:30Z", c.expr);
    EXPECT_EQ(sleeper_->AwaitSleep(1), c.first_sleep);
    EXPECT_EQ(WakeAt("2026-01-01T13:20:00Z"), c.sleep_after_late_wake);
    EXPECT_EQ(WakeAt(c.next_activation), absl::Hours(1));
    EXPECT_EQ(log_->Await(2), (std::vector<std::string>{c.expr, c.expr}));
  }
}

TEST_F(SchedulerConcurrencyTest, ClockSetBackFindsNothingDueAndSleepsUntilTheActivation) {
  StartAt("2026-01-01T10:00:30Z", "0 * * * *");
  EXPECT_EQ(sleeper_->AwaitSleep(1), absl::Seconds(59 * 60 + 30));
  EXPECT_EQ(WakeAt("2026-01-01T09:00:00Z"), absl::Hours(2));
  // An early or spurious wake-up changes nothing either.
  EXPECT_EQ(WakeAt("2026-01-01T10:59:59.5Z"), absl::Milliseconds(500));
  EXPECT_EQ(WakeAt("2026-01-01T11:00:00Z"), absl::Hours(1));
  EXPECT_EQ(log_->Await(1), std::vector<std::string>{"0 * * * *"});
}

TEST_F(SchedulerConcurrencyTest, ScheduleWithoutActivationNeverRuns) {
  auto gate = std::make_shared<Gate>();
  // A run would block here and stay counted: the count shows whether any run started.
  StartAt("2026-01-01T10:00:00Z", "0 0 30 2 *", [gate] { gate->Pass(); });
  EXPECT_EQ(sleeper_->AwaitSleep(1), absl::InfiniteDuration());
  EXPECT_EQ(WakeAt("2030-02-28T00:00:00Z"), absl::InfiniteDuration());
  EXPECT_EQ(scheduler_->runs_in_flight(), 0);
  gate->Open();
}

TEST_F(SchedulerConcurrencyTest, ExceptionEscapingARunEndsOnlyThatRun) {
  AwaitableLog captured;
  StartAt("2026-01-01T10:00:00Z", "@hourly", [] { throw std::runtime_error("boom"); });
  sleeper_->AwaitSleep(1);
  WakeAt("2026-01-01T11:00:00Z");
  WakeAt("2026-01-01T12:00:00Z");
  EXPECT_EQ(captured.Await(2),
            (std::vector<std::string>{"Scheduled run failed: boom", "Scheduled run failed: boom"}));
  // A run that failed is no longer counted against the bound.
  EXPECT_TRUE(AwaitRunsInFlight(0)) << scheduler_->runs_in_flight();
}

TEST_F(SchedulerConcurrencyTest, RunsOverlapAndOutliveTheScheduler) {
  auto gate = std::make_shared<Gate>();
  auto runs = std::make_shared<RunLog>();
  // The job owns state that must live as long as any run uses it, even after the scheduler.
  auto owned = std::make_shared<std::string>("still here");
  StartAt("2026-01-01T10:00:00Z", "* * * * *", [runs, gate, owned] {
    runs->Record("started");
    gate->Pass();
    runs->Record("finished: " + *owned);
  });
  owned.reset();
  sleeper_->AwaitSleep(1);
  WakeAt("2026-01-01T10:01:00Z");
  WakeAt("2026-01-01T10:02:00Z");
  // Both runs have started while neither has finished.
  EXPECT_EQ(runs->Await(2), (std::vector<std::string>{"started", "started"}));
  scheduler_.reset();
  gate->Open();
  EXPECT_EQ(runs->Await(4), (std::vector<std::string>{"started", "started", "finished: still here",
                                                      "finished: still here"}));
}

TEST_F(SchedulerConcurrencyTest, FiringIsSkippedWhileEightRunsAreStillGoing) {
  AwaitableLog captured;
  auto gate = std::make_shared<Gate>();
  auto runs = std::make_shared<RunLog>();
  StartAt("2026-01-01T10:00:00Z", "* * * * *", [runs, gate] {
    runs->Record("started");
    gate->Pass();
    runs->Record("finished");
  });
  sleeper_->AwaitSleep(1);
  for (int minute = 1; minute <= 8; ++minute) {
    WakeAt(fmt::format("2026-01-01T10:{:02d}:00Z", minute));
  }
  EXPECT_EQ(runs->Await(8), std::vector<std::string>(8, "started"));
  // The ninth firing finds eight runs going: skipped, and the next activation still counted.
  EXPECT_EQ(WakeAt("2026-01-01T10:09:00Z"), absl::Minutes(1));
  EXPECT_EQ(captured.Await(1),
            std::vector<std::string>{"Skipping scheduled run: 8 earlier runs are still going"});
  EXPECT_EQ(scheduler_->runs_in_flight(), 8);

  // Once one run ends, the next firing runs again.
  gate->Release(1);
  ASSERT_TRUE(AwaitRunsInFlight(7)) << scheduler_->runs_in_flight();
  WakeAt("2026-01-01T10:10:00Z");
  std::vector<std::string> want(8, "started");
  want.push_back("finished");
  want.push_back("started");
  EXPECT_EQ(runs->Await(10), want);
  EXPECT_EQ(scheduler_->runs_in_flight(), 8);
  EXPECT_EQ(captured.Await(1).size(), 1u);

  gate->Open();
  EXPECT_TRUE(AwaitRunsInFlight(0)) << scheduler_->runs_in_flight();
}
TEST_F(SchedulerConcurrencyTest, AReplacedScheduleAndJobFireFromNowOn) {
  struct Case {
    std::string name;
    std::string expr;  // started at 10:00:00 with this, each run recording "old"
    std::string replaced_at;
    std::string new_expr;  // then this, each run recording "new"
    absl::Duration sleep_after_replace;
    std::string wake;
    absl::Duration sleep_after_wake;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"a new schedule counts from now",
       "0 * * * *",
       "2026-01-01T10:00:30Z",
       "*/5 * * * *",
       absl::Seconds(4 * 60 + 30),
       "2026-01-01T10:05:00Z",
       absl::Minutes(5),
       {"new"}},
      // Written differently, firing at the same times.
      {"an equal schedule keeps its next activation",
       "@every 1h",
       "2026-01-01T10:40:00Z",
       "@every 60m",
       absl::Minutes(20),
       "2026-01-01T11:00:00Z",
       absl::Hours(1),
       {"new"}},
      {"an activation already due still fires, with the new job",
       "0 * * * *",
       "2026-01-01T11:00:00.5Z",
       "30 * * * *",
       absl::Minutes(30) - absl::Milliseconds(500),
       "2026-01-01T11:30:00Z",
       absl::Hours(1),
       {"new", "new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAt("2026-01-01T10:00:00Z", c.expr, [log = log_] { log->Record("old"); });
    sleeper_->AwaitSleep(1);
    clock_.Set(At(c.replaced_at));
    auto schedule = ParseCrontab(c.new_expr, clock_);
    ASSERT_TRUE(schedule.has_value()) << schedule.error().text();
    scheduler_->Replace(std::move(*schedule), [log = log_] { log->Record("new"); });
    EXPECT_EQ(sleeper_->AwaitSleep(2), c.sleep_after_replace);
    EXPECT_EQ(WakeAt(c.wake), c.sleep_after_wake);
    EXPECT_EQ(log_->Await(c.runs.size()), c.runs);
  }
}

// A run keeps the job it started with, and what that job holds (the daemon's configuration) is
// freed once the last run of it has ended, however often the job is replaced.
TEST_F(SchedulerConcurrencyTest, ARunKeepsItsJobAndAReplacedJobIsFreedAfterItsLastRun) {
  auto gate = std::make_shared<Gate>();
  auto runs = std::make_shared<RunLog>();
  auto config = std::make_shared<std::string>("old config");
  const std::weak_ptr<std::string> watched = config;
  StartAt("2026-01-01T10:00:00Z", "* * * * *", [runs, gate, config] {
    runs->Record("started with " + *config);
    gate->Pass();
    runs->Record("finished with " + *config);
  });
  config.reset();
  sleeper_->AwaitSleep(1);
  WakeAt("2026-01-01T10:01:00Z");
  EXPECT_EQ(runs->Await(1), std::vector<std::string>{"started with old config"});

  auto schedule = ParseCrontab("* * * * *", clock_);
  ASSERT_TRUE(schedule.has_value());
  scheduler_->Replace(std::move(*schedule), [runs] { runs->Record("new job"); });
  sleeper_->AwaitSleep(3);
  EXPECT_FALSE(watched.expired()) << "freed while its run still goes on";
  WakeAt("2026-01-01T10:02:00Z");
  EXPECT_EQ(runs->Await(2), (std::vector<std::string>{"started with old config", "new job"}));
  gate->Open();
  EXPECT_EQ(runs->Await(3).back(), "finished with old config");
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  while (!watched.expired() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watched.expired()) << "still held after its last run ended";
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
