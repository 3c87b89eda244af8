#include "monitor/check.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/error.h"
#include "base/log.h"
#include "config/settings.h"
#include "find/dates.h"
#include "find/discovery.h"
#include "monitor/check_content.h"
#include "monitor/check_shrink.h"
#include "monitor/gate.h"
#include "monitor/state.h"
#include "notify/dispatch.h"

namespace backup_monitor {
namespace {

// Folder after folder in configured order; a path reached from two folders is listed twice.
// Each substitution reads the clock itself, so a run across midnight may mix two dates.
std::vector<std::string> DiscoverFiles(const Config& cfg, const Clock& clock,
                                       std::vector<UnreadableFolder>& unreadable) {
  std::vector<std::string> files;
  for (const std::string& folder : cfg.Backup.Folders) {
    const std::string folderPath = ReplaceDates(folder, clock);
    const std::string pattern = ReplaceDates(cfg.Backup.GlobPattern, clock);
    const SkipReport skips{&unreadable, LineSeverity(cfg, Severity::kWarning)};
    for (std::string& path : matchFilesRecursive(folderPath, pattern, skips)) {
      files.push_back(std::move(path));
    }
  }
  return files;
}

// Every entry counts, duplicates and unreadable files too.
void CheckCount(const Config& cfg, const std::vector<std::string>& files,
                std::vector<std::string>& alertMsgs) {
  const int64_t found = static_cast<int64_t>(files.size());
  if (found < cfg.Backup.MinFileCount) {
    alertMsgs.push_back(fmt::format("Only {} backup files found, expected at least {} files", found,
                                    cfg.Backup.MinFileCount));
  }
}

// Reads each file's size afresh (the gate's snapshot may be older). A file gone since the walk
// (or a link to nothing) is not sized; one whose status cannot be read for another reason (an I/O
// error, a link that loops) is a reason of its own, since its size was never checked.
void CheckSizes(const Config& cfg, const std::vector<std::string>& files,
                std::vector<std::string>& alertMsgs, std::vector<std::string>& smallFiles) {
  std::string unsized;
  for (const std::string& path : files) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) unsized += fmt::format("- {} ({})", path, ErrnoText(errno));
      continue;
    }
    if (st.st_size < cfg.Backup.MinFileSizeBytes) {
      smallFiles.push_back(fmt::format("{} ({} bytes)", path, static_cast<int64_t>(st.st_size)));
    }
  }
  if (!smallFiles.empty()) {
    std::string list;
    for (const std::string& entry : smallFiles) list += "- " + entry;
    alertMsgs.push_back("Files too small:" + list);
  }
  if (!unsized.empty() && cfg.Backup.MinFileSizeBytes > 0) {
    alertMsgs.push_back("Files whose size could not be read:" + unsized);
  }
}

// The verdict of the checks just run, as the state keeps it and the reports read it.
Verdict MakeVerdict(const RunOutcome& outcome, const std::vector<FileSize>& sizes, bool content,
                    const Clock& clock) {
  Verdict v;
  const absl::Time now = clock.Now();
  v.Time = ZonedTime{now, clock.LocalZone().At(now).offset};
  v.Passed = outcome.alert_messages.empty();
  v.Reasons = outcome.alert_messages;
  const FileFigures figures = SumFileSizes(sizes);
  v.Files = figures.found;
  v.Bytes = figures.total_bytes;
  if (content) {
    const ContentCounts counts = CountContent(outcome.content);
    v.Content = ContentTally{counts.complete, counts.faulty, counts.unchecked};
  }
  v.UnreadableFolders = outcome.unreadable_folders;
  return v;
}

// The walk: today's files, the folders it could not read, and how long it took.
void Walk(const Config& cfg, const Clock& clock, RunOutcome& outcome) {
  const auto walk_started = clock.Monotonic();
  outcome.files = DiscoverFiles(cfg, clock, outcome.unreadable_folders);
  outcome.walk_duration = absl::FromChrono(clock.Monotonic() - walk_started);
}

// The checks on the walk's files: count, sizes, content when it is on, and shrink against
// `state`'s last total when it is on and a state is given (which then takes today's total as the
// next baseline). Fills the outcome's reasons, content verdicts and sizes, and `smallFiles`, which
// the alert lists; gives the sizes.
const std::vector<FileSize>& RunChecks(const Config& cfg, const std::string& today,
                                       backupState* state, RunOutcome& outcome,
                                       std::vector<std::string>& smallFiles) {
  const std::vector<std::string>& files = outcome.files;
  std::vector<std::string>& alertMsgs = outcome.alert_messages;
  CheckCount(cfg, files, alertMsgs);
  CheckSizes(cfg, files, alertMsgs, smallFiles);
  if (cfg.Backup.VerifyContent) outcome.content = CheckContent(cfg, files, alertMsgs);
  // One reading for the shrink total, the alert's file list and the metrics.
  const std::vector<FileSize>& sizes = outcome.file_sizes.emplace(ReadFileSizes(files));
  if (state != nullptr && cfg.Backup.MaxShrinkPercent > 0) {
    CheckShrink(cfg, sizes, today, *state, alertMsgs);
  }
  return sizes;
}

// Ends the run at `stage` with the verdict the state keeps.
RunOutcome& EndAt(RunOutcome& outcome, RunStage stage, const backupState& state,
                  const std::string& today) {
  outcome.stage = stage;
  outcome.stable_count = state.StableCount;
  outcome.verdict = state.LastVerdict;
  outcome.verdict_is_today = state.LastVerdict && state.Date == today && state.Alerted;
  outcome.last_complete = state.LastComplete;
  return outcome;
}

}  // namespace

RunOutcome check(const Config& cfg, const Clock& clock, absl::Duration state_lock_timeout) {
  RunOutcome outcome;
  outcome.started = clock.Now();
  const std::string today = todayStr(clock);
  const bool gated = !cfg.Backup.StateFile.empty();
  backupState state;
  if (gated) {
    if (std::optional<RunStage> ended = OpenDailyGate(cfg, today, state_lock_timeout, state)) {
      return EndAt(outcome, *ended, state, today);
    }
  }

  Walk(cfg, clock, outcome);
  if (gated) {
    std::optional<RunStage> ended =
        PassStabilityGate(cfg, outcome.files, clock, state_lock_timeout, state);
    outcome.stable_count = state.StableCount;
    if (ended) return EndAt(outcome, *ended, state, today);
  }

  std::unique_lock<std::mutex> reading_content;
  if (cfg.Backup.VerifyContent) {
    reading_content = std::unique_lock(ContentChecksRunning(), std::try_to_lock);
    if (!reading_content.owns_lock()) {
      Logf("[{}] Checks of an earlier run still reading the files \u2014 skipping\n",
           cfg.App.Instance);
      return EndAt(outcome, RunStage::kEarlierRunReading, state, today);
    }
    // An overlapping run may have given today its verdict, and released the lock, since this run
    // loaded the state: read it again, so that the day's files are read, and alerted on, once.
    if (gated) {
      if (std::optional<backupState> done = DayCheckedMeanwhile(cfg, today, state_lock_timeout)) {
        return EndAt(outcome, RunStage::kAlreadyChecked, *done, today);
      }
    }
  }

  std::vector<std::string> smallFiles;
  const std::vector<FileSize>& sizes =
      RunChecks(cfg, today, gated ? &state : nullptr, outcome, smallFiles);
  const std::vector<std::string>& alertMsgs = outcome.alert_messages;
  if (!alertMsgs.empty()) {
    SendAlert(cfg, sizes, alertMsgs, smallFiles, FaultyFileEntries(outcome.content), clock);
    Logf(LineSeverity(cfg, Severity::kErr), "[{}] Check Failed: {}\n", cfg.App.Instance,
         absl::StrJoin(alertMsgs, "\n"));
  } else {
    Logf("[{}] Check OK\n", cfg.App.Instance);
    if (cfg.Notify.Always) SendInfo(cfg, sizes, clock);
  }

  Verdict& verdict =
      outcome.verdict.emplace(MakeVerdict(outcome, sizes, cfg.Backup.VerifyContent, clock));
  outcome.verdict_is_today = true;
  const bool kept = gated && KeepsVerdict(cfg);
  if (kept) RecordVerdict(verdict, today, state);
  outcome.last_complete = kept ? state.LastComplete : CompleteDayOf(verdict, today);
  if (gated) CloseDailyGate(cfg, state_lock_timeout, state);
  return outcome;
}

RunOutcome DryCheck(const Config& cfg, const std::optional<DayTotal>& last_total,
                    const Clock& clock) {
  RunOutcome outcome;
  outcome.started = clock.Now();
  const std::string today = todayStr(clock);
  Walk(cfg, clock, outcome);
  // A copy that holds only the baseline: the shrink check writes today's total into it, and it
  // goes nowhere.
  backupState baseline;
  baseline.LastTotal = last_total;
  std::vector<std::string> smallFiles;
  const std::vector<FileSize>& sizes = RunChecks(
      cfg, today, cfg.Backup.StateFile.empty() ? nullptr : &baseline, outcome, smallFiles);
  outcome.verdict = MakeVerdict(outcome, sizes, cfg.Backup.VerifyContent, clock);
  outcome.verdict_is_today = true;
  return outcome;
}

}  // namespace backup_monitor
