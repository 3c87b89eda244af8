#include "monitor/check.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/log.h"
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
std::vector<std::string> DiscoverFiles(const Config& cfg, const Clock& clock) {
  std::vector<std::string> files;
  for (const std::string& folder : cfg.Backup.Folders) {
    const std::string folderPath = ReplaceDates(folder, clock);
    const std::string pattern = ReplaceDates(cfg.Backup.GlobPattern, clock);
    for (std::string& path : matchFilesRecursive(folderPath, pattern)) {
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

// Reads each file's size afresh (the gate's snapshot may be older); a file whose status cannot
// be read is not sized and not reported here.
void CheckSizes(const Config& cfg, const std::vector<std::string>& files,
                std::vector<std::string>& alertMsgs, std::vector<std::string>& smallFiles) {
  for (const std::string& path : files) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (st.st_size < cfg.Backup.MinFileSizeBytes) {
      smallFiles.push_back(fmt::format("{} ({} bytes)", path, static_cast<int64_t>(st.st_size)));
    }
  }
  if (smallFiles.empty()) return;
  std::string list;
  for (const std::string& entry : smallFiles) list += "- " + entry;
  alertMsgs.push_back("Files too small:" + list);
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
      outcome.stage = *ended;
      outcome.stable_count = state.StableCount;
      return outcome;
    }
  }

  const auto walk_started = clock.Monotonic();
  outcome.files = DiscoverFiles(cfg, clock);
  outcome.walk_duration = absl::FromChrono(clock.Monotonic() - walk_started);
  const std::vector<std::string>& files = outcome.files;
  if (gated) {
    std::optional<RunStage> ended = PassStabilityGate(cfg, files, clock, state_lock_timeout, state);
    outcome.stable_count = state.StableCount;
    if (ended) {
      outcome.stage = *ended;
      return outcome;
    }
  }

  std::unique_lock<std::mutex> reading_content;
  if (cfg.Backup.VerifyContent) {
    reading_content = std::unique_lock(ContentChecksRunning(), std::try_to_lock);
    if (!reading_content.owns_lock()) {
      Logf("[{}] Checks of an earlier run still reading the files \u2014 skipping\n",
           cfg.App.Instance);
      outcome.stage = RunStage::kAlreadyChecked;
      return outcome;
    }
  }

  std::vector<std::string>& alertMsgs = outcome.alert_messages;
  std::vector<std::string> smallFiles;
  CheckCount(cfg, files, alertMsgs);
  CheckSizes(cfg, files, alertMsgs, smallFiles);
  if (cfg.Backup.VerifyContent) outcome.content = CheckContent(cfg, files, alertMsgs);
  // One reading for the shrink total, the alert's file list and the metrics.
  const std::vector<FileSize>& sizes = outcome.file_sizes.emplace(ReadFileSizes(files));
  if (gated && cfg.Backup.MaxShrinkPercent > 0) CheckShrink(cfg, sizes, today, state, alertMsgs);

  if (!alertMsgs.empty()) {
    SendAlert(cfg, sizes, alertMsgs, smallFiles, clock);
    Logf("[{}] Check Failed: {}\n", cfg.App.Instance, absl::StrJoin(alertMsgs, "\n"));
  } else {
    Logf("[{}] Check OK\n", cfg.App.Instance);
    if (cfg.Notify.Always) SendInfo(cfg, sizes, clock);
  }

  if (gated) CloseDailyGate(cfg, state_lock_timeout, state);
  return outcome;
}

}  // namespace backup_monitor
