#include "monitor/check.h"

#include <algorithm>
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

// The verdict of the checks just run, as the state keeps it and the reports read it.
Verdict MakeVerdict(const RunOutcome& outcome, const std::vector<FileSize>& sizes,
                    const Clock& clock) {
  Verdict v;
  const absl::Time now = clock.Now();
  v.Time = ZonedTime{now, clock.LocalZone().At(now).offset};
  v.Passed = outcome.alert_messages.empty();
  v.Reasons = outcome.alert_messages;
  const FileFigures figures = SumFileSizes(sizes);
  v.Files = figures.found;
  v.Bytes = figures.total_bytes;
  for (const CheckRun& run : outcome.checks) {
    if (!run.result.figures.empty()) {
      v.Figures.push_back(FigureGroup{std::string(run.check->name), run.result.figures});
    }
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

// Every switched-on check of the table on the walk's files, in order; then what each keeps for
// the days after goes into `kept`, which gave them the days before. Fills the outcome's checks,
// reasons and sizes; gives the sizes.
const std::vector<FileSize>& RunChecks(const Config& cfg, const std::string& today,
                                       KeptRecords& kept, RunOutcome& outcome) {
  const CheckInput in(cfg, today, outcome.files, kept);
  for (const CheckEntry* check : CheckTable()) {
    if (check->on(cfg)) outcome.checks.push_back(CheckRun{check, check->run(in)});
  }
  // One reading for the checks, the alert's file list and the metrics.
  const std::vector<FileSize>& sizes = outcome.file_sizes.emplace(in.Sizes());
  for (const CheckRun& run : outcome.checks) {
    for (const AlertReason& reason : run.result.reasons)
      outcome.alert_messages.push_back(reason.text);
  }
  // Every check decides what it keeps from what was kept before: none sees another's new record.
  std::vector<std::pair<std::string_view, KeptRecord>> keeps;
  for (const CheckRun& run : outcome.checks) {
    if (run.check->keep == nullptr) continue;
    const bool others_passed = std::ranges::all_of(outcome.checks, [&](const CheckRun& other) {
      return &other == &run || other.result.reasons.empty();
    });
    if (std::optional<KeptRecord> record = run.check->keep(in, others_passed)) {
      keeps.emplace_back(run.check->kept_key, std::move(*record));
    }
  }
  for (auto& [key, record] : keeps) kept[std::string(key)] = std::move(record);
  return sizes;
}

// The alert's reasons and its small files, from every check in table order.
void SendAlertOf(const Config& cfg, const RunOutcome& outcome, const std::vector<FileSize>& sizes,
                 const Clock& clock) {
  std::vector<AlertReason> reasons;
  std::vector<std::string> small_files;
  for (const CheckRun& run : outcome.checks) {
    reasons.insert(reasons.end(), run.result.reasons.begin(), run.result.reasons.end());
    small_files.insert(small_files.end(), run.result.small_files.begin(),
                       run.result.small_files.end());
  }
  SendAlert(cfg, sizes, reasons, small_files, clock);
}

// Whether a switched-on check reads the files' content.
bool ReadsContent(const Config& cfg) {
  return std::ranges::any_of(CheckTable(), [&](const CheckEntry* check) {
    return check->reads_content && check->on(cfg);
  });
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
  if (ReadsContent(cfg)) {
    reading_content = std::unique_lock(ChecksReadingFiles(), std::try_to_lock);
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

  KeptRecords unkept;  // without a state file nothing is kept, and no check that keeps is on
  const std::vector<FileSize>& sizes = RunChecks(cfg, today, gated ? state.Kept : unkept, outcome);
  const std::vector<std::string>& alertMsgs = outcome.alert_messages;
  if (!alertMsgs.empty()) {
    SendAlertOf(cfg, outcome, sizes, clock);
    Logf(LineSeverity(cfg, Severity::kErr), "[{}] Check Failed: {}\n", cfg.App.Instance,
         absl::StrJoin(alertMsgs, "\n"));
  } else {
    Logf("[{}] Check OK\n", cfg.App.Instance);
    if (cfg.Notify.Always) SendInfo(cfg, sizes, clock);
  }

  Verdict& verdict = outcome.verdict.emplace(MakeVerdict(outcome, sizes, clock));
  outcome.verdict_is_today = true;
  const bool kept = gated && KeepsVerdict(cfg);
  if (kept) RecordVerdict(verdict, today, state);
  outcome.last_complete = kept ? state.LastComplete : CompleteDayOf(verdict, today);
  if (gated) CloseDailyGate(cfg, state_lock_timeout, state);
  return outcome;
}

RunOutcome DryCheck(const Config& cfg, const KeptRecords& kept, const Clock& clock) {
  RunOutcome outcome;
  outcome.started = clock.Now();
  const std::string today = todayStr(clock);
  Walk(cfg, clock, outcome);
  // A copy: what the checks would keep goes nowhere.
  KeptRecords scratch = kept;
  const std::vector<FileSize>& sizes = RunChecks(cfg, today, scratch, outcome);
  outcome.verdict = MakeVerdict(outcome, sizes, clock);
  outcome.verdict_is_today = true;
  return outcome;
}

std::mutex& ChecksReadingFiles() {
  static std::mutex* const running = new std::mutex;  // never destroyed: detached runs use it
  return *running;
}

}  // namespace backup_monitor
