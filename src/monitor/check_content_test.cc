#include "monitor/check_content.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/captured_log.h"
#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// A read that hangs in the kernel (a hung NFS server) until the test lets it go, as a real file
// system cannot be made to on a test machine; `steps` MiB of progress, one every `pause`, first.
// Without `hangs`, it ends after them.
class HangingReader {
 public:
  HangingReader(int steps, std::chrono::milliseconds pause, bool hangs = true)
      : state_(std::make_shared<State>()) {
    state_->steps = steps;
    state_->pause = pause;
    state_->released = !hangs;
  }
  ~HangingReader() { Release(); }
  HangingReader(const HangingReader&) = delete;
  HangingReader& operator=(const HangingReader&) = delete;

  // The state is shared: a read given up goes on after the test has moved on.
  ContentReader reader() const {
    return
        [state = state_](const std::string&, const VerifyLimits&, std::atomic<int64_t>* progress) {
          for (int i = 0; i < state->steps; ++i) {
            std::this_thread::sleep_for(state->pause);
            progress->fetch_add(1 << 20);
          }
          std::unique_lock lock(state->mu);
          state->cv.wait(lock, [&] { return state->released; });
          ContentVerdict verdict;
          verdict.outcome = ContentVerdict::Outcome::kComplete;
          verdict.kind = "gzip";
          return verdict;
        };
  }
  void Release() {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    int steps = 0;
    std::chrono::milliseconds pause{0};
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

Config Db1() {
  Config cfg;
  cfg.App.Instance = "db1";
  cfg.Backup.VerifyContent = true;
  return cfg;
}

TEST(ContentStall, AReadWithoutProgressIsGivenUpAndTheRunGoesOn) {
  const CapturedLog log;
  HangingReader hung(/*steps=*/0, 0ms);
  std::vector<AlertReason> alerts;
  const auto results = CheckContent(Db1(), {"/b/full.sql.gz"}, alerts, hung.reader(), 200ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].verdict.outcome, ContentVerdict::Outcome::kNotChecked);
  EXPECT_EQ(log.Messages(),
            (Lines{"[db1] Not content-checked: /b/full.sql.gz (no progress reading it for 200 ms)",
                   "[db1] Content check: 0 complete, 0 incomplete or corrupt, 1 not "
                   "content-checked"}));
  // Never a pass: the file was not read to its end.
  EXPECT_TRUE(alerts.empty());
}

TEST(ContentStall, ASlowReadThatKeepsMovingIsWaitedFor) {
  const CapturedLog log;
  // A MiB every 80 ms for 800 ms: four times the limit, but never a whole limit without progress.
  HangingReader slow(/*steps=*/10, 80ms, /*hangs=*/false);
  std::vector<AlertReason> alerts;
  const auto results = CheckContent(Db1(), {"/b/full.sql.gz"}, alerts, slow.reader(), 200ms);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].verdict.outcome, ContentVerdict::Outcome::kComplete);
  EXPECT_EQ(log.Messages(), (Lines{"[db1] Content check: 1 complete, 0 incomplete or corrupt, 0 "
                                   "not content-checked"}));
}

TEST(ContentBounds, AFileBeyondTheMemoryBoundIsLoggedAndTheKeyRaisesIt) {
  const testing::TempDir dir;
  const std::string file = dir.path() + "/full.sql.zst";
  // From a pipe, zstd --long=31 declares its whole 2 GiB window.
  ASSERT_EQ(std::system(("printf -- '-- MySQL dump 10.13\\nINSERT INTO t VALUES (1);\\n-- Dump "
                         "completed on 2026-12-16\\n' | zstd -q -c --long=31 > '" +
                         file + "'")
                            .c_str()),
            0);
  Config cfg = Db1();
  {
    const CapturedLog log;
    std::vector<AlertReason> alerts;
    const auto results = CheckContent(cfg, {file}, alerts);
    EXPECT_EQ(results[0].verdict.outcome, ContentVerdict::Outcome::kNotChecked);
    EXPECT_EQ(log.Messages(),
              (Lines{"[db1] Not content-checked: " + file +
                         " (needs a 2 GiB window; the limit is 128 MiB)",
                     "[db1] Content check: 0 complete, 0 incomplete or corrupt, 1 not "
                     "content-checked"}));
    EXPECT_TRUE(alerts.empty());
  }
  cfg.Backup.VerifyMemoryMiB = 2048;
  const CapturedLog log;
  std::vector<AlertReason> alerts;
  const auto results = CheckContent(cfg, {file}, alerts);
  EXPECT_EQ(results[0].verdict.outcome, ContentVerdict::Outcome::kComplete);
  EXPECT_EQ(results[0].verdict.kind, "zstd, MySQL dump");
  EXPECT_EQ(log.Messages(),
            (Lines{"[db1] Content check: 1 complete, 0 incomplete or corrupt, 0 not "
                   "content-checked"}));
}

}  // namespace
}  // namespace backup_monitor
