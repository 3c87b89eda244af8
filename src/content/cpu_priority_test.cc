#include "content/cpu_priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/testing/test_files.h"
#include "content/verify_file.h"

namespace backup_monitor {
namespace {

int Policy(pid_t tid = 0) { return sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK; }

// A thread at SCHED_BATCH, so that "restored" cannot pass by the thread being at the default.
void StartAtBatch() {
  const sched_param none{.sched_priority = 0};
  ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &none), 0);
}

TEST(IdleCpuPriority, HoldsForTheScopeAndGivesBackThePolicyBefore) {
  std::thread([] {
    StartAtBatch();
    {
      const IdleCpuPriority idle;
      EXPECT_EQ(Policy(), SCHED_IDLE);
      {
        const IdleCpuPriority nested;  // already idle: nothing to give back
        EXPECT_EQ(Policy(), SCHED_IDLE);
      }
      EXPECT_EQ(Policy(), SCHED_IDLE);
    }
    EXPECT_EQ(Policy(), SCHED_BATCH);
  }).join();
  EXPECT_EQ(Policy(), SCHED_OTHER) << "the scope changed another thread";
}

// The reading thread is watched from outside while it reads a file that takes a while to
// decompress (64 MiB of zeros through gzip): it is at SCHED_IDLE then, and at its own policy
// again when the check returns.
TEST(IdleCpuPriority, TheContentCheckReadsAtIdle) {
  const testing::TempDir dir;
  const std::string path = dir.path() + "/zeros.gz";
  ASSERT_EQ(std::system(("head -c 64M /dev/zero | gzip -1 > '" + path + "'").c_str()), 0);
  std::atomic<pid_t> reader{0};
  std::atomic<bool> done{false};
  int after = -1;
  ContentVerdict verdict;
  std::thread thread([&] {
    StartAtBatch();
    reader = gettid();
    verdict = VerifyFile(path);
    after = Policy();
    done = true;
  });
  bool seen_idle = false;
  while (!done) {
    const pid_t tid = reader;
    if (tid != 0 && Policy(tid) == SCHED_IDLE) seen_idle = true;
  }
  thread.join();
  EXPECT_TRUE(seen_idle);
  EXPECT_EQ(after, SCHED_BATCH);
  EXPECT_EQ(verdict.outcome, ContentVerdict::Outcome::kComplete) << verdict.fault;
  EXPECT_EQ(verdict.bytes_read, static_cast<int64_t>(std::filesystem::file_size(path)));
}

}  // namespace
}  // namespace backup_monitor
