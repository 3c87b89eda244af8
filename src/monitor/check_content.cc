#include "monitor/check_content.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "config/settings.h"
#include "notify/format.h"

namespace backup_monitor {

ContentCounts CountContent(const std::vector<ContentResult>& results) {
  ContentCounts counts;
  for (const ContentResult& r : results) {
    switch (r.verdict.outcome) {
      case ContentVerdict::Outcome::kComplete:
        ++counts.complete;
        break;
      case ContentVerdict::Outcome::kFaulty:
        ++counts.faulty;
        break;
      case ContentVerdict::Outcome::kNotChecked:
        ++counts.unchecked;
        break;
    }
  }
  return counts;
}

namespace {

// "10 minutes", "1 minute", "90 seconds", "200 ms".
std::string LimitText(std::chrono::milliseconds limit) {
  const int64_t ms = limit.count();
  if (ms % 60000 == 0) return fmt::format("{} minute{}", ms / 60000, ms == 60000 ? "" : "s");
  if (ms % 1000 == 0) return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
  return fmt::format("{} ms", ms);
}

// The reading and what it came to, shared with the reading thread: it outlives a read given up.
struct Reading {
  std::atomic<int64_t> progress{0};
  std::promise<ContentVerdict> verdict;
};

// Reads `path` on a thread of its own and waits while it makes progress.
ContentVerdict ReadWatched(const ContentReader& read, const std::string& path,
                           const VerifyLimits& limits, std::chrono::milliseconds stall_limit) {
  auto reading = std::make_shared<Reading>();
  std::future<ContentVerdict> done = reading->verdict.get_future();
  try {
    std::thread([reading, read, path, limits] {
      reading->verdict.set_value(read(path, limits, &reading->progress));
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the process is at its limit): read here, unwatched, rather than not.
    return read(path, limits, &reading->progress);
  }
  int64_t seen = -1;
  for (;;) {
    if (done.wait_for(stall_limit) == std::future_status::ready) return done.get();
    const int64_t now = reading->progress.load(std::memory_order_relaxed);
    if (now == seen) break;
    seen = now;
  }
  ContentVerdict verdict;
  verdict.outcome = ContentVerdict::Outcome::kNotChecked;
  verdict.unchecked = fmt::format("no progress reading it for {}", LimitText(stall_limit));
  verdict.bytes_read = seen;
  return verdict;
}

}  // namespace

std::vector<std::string> FaultyFileEntries(const std::vector<ContentResult>& results) {
  std::vector<std::string> entries;
  for (const ContentResult& r : results) {
    if (r.verdict.outcome == ContentVerdict::Outcome::kFaulty) {
      entries.push_back(fmt::format("{} ({})", r.path, r.verdict.fault));
    }
  }
  return entries;
}

std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<std::string>& alertMsgs,
                                        const ContentReader& read,
                                        std::chrono::milliseconds stall_limit) {
  std::vector<ContentResult> results;
  std::set<std::string> seen;
  const VerifyLimits limits{VerifyMemoryBytes(cfg.Backup), VerifyMaxRatio(cfg.Backup)};
  for (const std::string& path : files) {
    if (!seen.insert(path).second) continue;
    ContentVerdict verdict = ReadWatched(read, path, limits, stall_limit);
    if (verdict.outcome == ContentVerdict::Outcome::kNotChecked &&
        verdict.unchecked != kNoFormatItKnows) {
      // The operator can raise the bound (backup.verify_memory_mib, backup.verify_max_ratio) or
      // look at the storage; a file of no known format needs nothing.
      Logf("[{}] Not content-checked: {} ({})\n", cfg.App.Instance, path, verdict.unchecked);
    }
    results.push_back(ContentResult{path, std::move(verdict)});
  }
  const ContentCounts counts = CountContent(results);
  Logf("[{}] Content check: {} complete, {} incomplete or corrupt, {} not content-checked\n",
       cfg.App.Instance, counts.complete, counts.faulty, counts.unchecked);
  const std::vector<std::string> faulty = FaultyFileEntries(results);
  if (!faulty.empty()) alertMsgs.push_back(FaultyFilesMessage(faulty));
  return results;
}

std::mutex& ContentChecksRunning() {
  static std::mutex* const running = new std::mutex;  // never destroyed: detached runs use it
  return *running;
}

}  // namespace backup_monitor
