#include "tools/dry_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/decimal_size.h"
#include "find/dates.h"
#include "monitor/check_table.h"
#include "monitor/state.h"
#include "tools/one_line.h"
#include "tools/run_report.h"

namespace backup_monitor {
namespace {

// The state file's kept records, and for each switched-on check that compares with one, what the
// report says of it.
KeptRecords ReadKept(const Config& cfg, std::vector<KeptNote>& notes) {
  std::vector<const CheckEntry*> comparing;
  for (const CheckEntry* check : CheckTable()) {
    if (check->describe_kept != nullptr && check->on(cfg)) comparing.push_back(check);
  }
  const std::string& path = cfg.Backup.StateFile;
  if (comparing.empty() || path.empty()) return {};
  auto note_all = [&](const std::string& text) {
    for (const CheckEntry* check : comparing) notes.push_back({check->label, text});
  };
  // loadState takes a file it may not read for no file at all; the report must not.
  if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
    note_all(fmt::format("not checked: the state file {} may not be read by this user", path));
    return {};
  }
  Result<backupState> state = loadState(path);
  if (!state) {
    note_all(fmt::format("not checked: {}", state.error().text()));
    return {};
  }
  const std::string today = todayStr();
  for (const CheckEntry* check : comparing) {
    const auto kept = state->Kept.find(check->kept_key);
    notes.push_back(
        {check->label,
         check->describe_kept(
             kept == state->Kept.end() ? std::nullopt : std::optional(kept->second), today)});
  }
  return std::move(state->Kept);
}

}  // namespace

DryRunResult DryRun(const Config& cfg) {
  DryRunResult result;
  const KeptRecords kept = ReadKept(cfg, result.kept_notes);
  result.outcome = DryCheck(cfg, kept);
  return result;
}

void PrintDryRun(const DryRunResult& result) {
  const RunOutcome& outcome = result.outcome;
  PrintRunReport(outcome);
  const FileFigures figures = SumFileSizes(outcome.file_sizes.value_or(std::vector<FileSize>{}));
  fmt::print("Files:    {} found, {} in total\n", figures.found, DecimalSize(figures.total_bytes));
  for (const KeptNote& note : result.kept_notes) {
    fmt::print("{:<10}{}\n", fmt::format("{}:", note.label), OneLine(note.text));
  }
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
