#include "monitor/check_content.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "config/settings.h"

namespace backup_monitor {

namespace {

// How many of the verdicts came to each outcome: what the run logs and its figures.
struct ContentCounts {
  int64_t complete = 0;
  int64_t faulty = 0;
  int64_t unchecked = 0;
};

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

// The alert's reason for the faulty files of `results`, if any: the heading and "- PATH (REASON)"
// for each, on one line as the log and the e-mail show it; in Discord a line for each file, since
// on one line forty of them are too long for the embed, which then leaves the whole line out.
std::optional<AlertReason> FaultyFilesReason(const std::vector<ContentResult>& results) {
  static constexpr std::string_view kHeading = "Incomplete or corrupt files:";
  std::string text(kHeading);
  std::string discord(kHeading);
  for (const ContentResult& r : results) {
    if (r.verdict.outcome != ContentVerdict::Outcome::kFaulty) continue;
    const std::string entry = fmt::format("{} ({})", r.path, r.verdict.fault);
    text += "- " + entry;
    discord += "\n- " + entry;
  }
  if (text.size() == kHeading.size()) return std::nullopt;
  return AlertReason(std::move(text), std::move(discord));
}

// What --run shows of each file: the daemon logs only the counts and the faulty files; an operator
// at a terminal also wants to see which files it could not judge.
ReportLine ReportOf(const ContentResult& r) {
  const ContentVerdict& v = r.verdict;
  switch (v.outcome) {
    case ContentVerdict::Outcome::kComplete:
      return {r.path, v.kind + ", complete"};
    case ContentVerdict::Outcome::kFaulty:
      return {r.path, v.fault};  // the reason names its format
    case ContentVerdict::Outcome::kNotChecked:
      break;
  }
  return {r.path, fmt::format("not content-checked ({})", v.unchecked)};
}

CheckResult RunContentCheck(const CheckInput& in) {
  CheckResult result;
  const std::vector<ContentResult> results = CheckContent(in.cfg, in.files, result.reasons);
  const ContentCounts counts = CountContent(results);
  result.figures = {counts.complete, counts.faulty, counts.unchecked};
  for (const ContentResult& r : results) result.report.push_back(ReportOf(r));
  return result;
}

constexpr FigureSpec kContentFigures[] = {
    {.name = "complete", .phrase = "complete"},
    {.name = "faulty",
     .phrase = "incomplete or corrupt",
     // Left out of --nagios rather than 0 when the check did not run: no file was found faulty,
     // but none was read either.
     .perfdata = "content_faulty",
     .metric = "backup_monitor_content_faulty_files",
     .metric_help = "Files the last content check found incomplete or corrupt."},
    {.name = "unchecked",
     .phrase = "not content-checked",
     .metric = "backup_monitor_content_unchecked_files",
     .metric_help = "Files the last content check could not judge: in no format it knows."},
};

}  // namespace

std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<AlertReason>& reasons,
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
  if (std::optional<AlertReason> faulty = FaultyFilesReason(results)) {
    reasons.push_back(std::move(*faulty));
  }
  return results;
}

const CheckEntry kContentCheck = {
    .name = "content",
    .label = "Content",
    .key = "backup.verify_content",
    .setting = "content",
    .on = [](const Config& cfg) { return cfg.Backup.VerifyContent; },
    .reads_content = true,
    .run = RunContentCheck,
    .summary = [](const Config&) -> std::string {
      return "read to the end (gzip, zstd, xz; SQL dumps' completion line)";
    },
    .figures = kContentFigures,
};

}  // namespace backup_monitor
