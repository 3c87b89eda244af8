#include "tools/dry_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "find/dates.h"
#include "monitor/check_shrink.h"
#include "monitor/state.h"
#include "tools/one_line.h"
#include "tools/run_report.h"

namespace backup_monitor {
namespace {

// The state file's last total, and what the report says of it.
std::optional<DayTotal> ReadBaseline(const Config& cfg, std::string* shrink) {
  const std::string& path = cfg.Backup.StateFile;
  if (cfg.Backup.MaxShrinkPercent <= 0 || path.empty()) return std::nullopt;
  // loadState takes a file it may not read for no file at all; the report must not.
  if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
    *shrink = fmt::format("not checked: the state file {} may not be read by this user", path);
    return std::nullopt;
  }
  Result<backupState> state = loadState(path);
  if (!state) {
    *shrink = fmt::format("not checked: {}", state.error().text());
    return std::nullopt;
  }
  const std::optional<DayTotal>& last = state->LastTotal;
  if (!last) {
    *shrink = "nothing to compare with yet: the state file keeps no checked day's total";
  } else if (last->Date == todayStr()) {
    *shrink = "nothing to compare with: the state file's total is already today's";
  } else {
    *shrink = fmt::format("compared with {} of {}", DecimalSize(last->Bytes), last->Date);
  }
  return last;
}

}  // namespace

DryRunResult DryRun(const Config& cfg) {
  DryRunResult result;
  const std::optional<DayTotal> baseline = ReadBaseline(cfg, &result.shrink);
  result.outcome = DryCheck(cfg, baseline);
  return result;
}

void PrintDryRun(const DryRunResult& result) {
  const RunOutcome& outcome = result.outcome;
  PrintRunReport(outcome);
  const FileFigures figures = SumFileSizes(outcome.file_sizes.value_or(std::vector<FileSize>{}));
  fmt::print("Files:    {} found, {} in total\n", figures.found, DecimalSize(figures.total_bytes));
  if (!result.shrink.empty()) fmt::print("Shrink:   {}\n", OneLine(result.shrink));
  if (outcome.Passed()) {
    fmt::print("Verdict:  OK\n");
  } else {
    fmt::print("Verdict:  FAILED\n");
    for (const std::string& reason : outcome.alert_messages) {
      fmt::print("  {}\n", OneLine(reason));
    }
  }
  fmt::print(
      "Dry run: checked at once, without waiting for stable files; no state was written and "
      "nothing was sent.\n");
}

}  // namespace backup_monitor
