// The check run: the job the scheduler fires.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/clock.h"
#include "config/config.h"
#include "find/file_sizes.h"
#include "monitor/check_table.h"
#include "monitor/state.h"

namespace backup_monitor {

// Where a check run ended: at one of the gate's stops, or with the checks run.
enum class RunStage {
  kStateUnreadable,    // the state file could not be read: no checks
  kAlreadyChecked,     // today's checks already ran
  kWaitingForStart,    // nothing modified today yet
  kFilesChanging,      // the files changed since the last run
  kStabilizing,        // unchanged, but not yet for the required number of runs
  kEarlierRunReading,  // the checks of an earlier run are still reading the files
  kChecked,            // the checks ran and gave a verdict
};

// One check of the table and what it gave back.
struct CheckRun {
  const CheckEntry* check = nullptr;
  CheckResult result;
};

// What one check run came to, for what reports on runs after they end (the service status, the
// fleet's metrics). The run itself has logged and notified everything by then.
struct RunOutcome {
  absl::Time started;
  RunStage stage = RunStage::kChecked;
  // What discovery found, and the folders it could not read; empty when the run ended before it.
  std::vector<std::string> files;
  std::vector<UnreadableFolder> unreadable_folders;
  // The verdict's reasons, when the checks ran: empty when they passed.
  std::vector<std::string> alert_messages;
  // The files' sizes, read once for the checks; none when they did not run.
  std::optional<std::vector<FileSize>> file_sizes;
  // Each switched-on check of the table and its result, in table order, when the checks ran.
  std::vector<CheckRun> checks;
  // The verdict that stands after this run: the one it reached, or else the one the state file
  // keeps (backup.keep_verdict and the keys that imply it), which may be another day's. None when
  // neither is there.
  std::optional<Verdict> verdict;
  // Whether `verdict` is today's: reached by this run, or by an earlier one today.
  bool verdict_is_today = false;
  // The last day whose verdict passed with files found, as the state file keeps it; without a
  // kept verdict, this run's verdict when it was such a day. None when neither is there.
  std::optional<CompleteDay> last_complete;
  // The state's count of unchanged runs, when a state file is in use.
  int64_t stable_count = 0;
  absl::Duration walk_duration;

  bool Checked() const { return stage == RunStage::kChecked; }
  bool Passed() const { return Checked() && alert_messages.empty(); }
};

// Runs one check with `cfg`. Never fails as a whole: every problem is logged and the run either
// goes on or ends early. `state_lock_timeout` bounds each wait for the state file's lock.
RunOutcome check(const Config& cfg, const Clock& clock = SystemClock(),
                 absl::Duration state_lock_timeout = kStateLockTimeout);

// The walk and every switched-on check of `check` with nothing around them, for trying a
// configuration on a live host: no gate (it reads, locks, creates and writes no state file, and
// waits neither for stable files nor for the next day), no notification, and no line of its own
// (the walk's and the checks' own lines are logged as in a run). The checks compare with `kept`,
// the state file's kept records as the caller read them; what they would keep goes nowhere. The
// lock of overlapping runs that read the files is not taken: call it in a process that runs no
// other checks. The outcome's stage is kChecked, its verdict the one reached.
RunOutcome DryCheck(const Config& cfg, const KeptRecords& kept, const Clock& clock = SystemClock());

// Held by the run whose checks read the files' content, for as long as its checks and its
// verdict take. Reading takes long enough for the next scheduled runs to pass the gate too before
// the verdict is saved; they try this lock, never wait for it, and end when another run holds it,
// so that one day's files are read, and alerted on, once.
std::mutex& ChecksReadingFiles();

}  // namespace backup_monitor
