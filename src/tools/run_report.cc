#include "tools/run_report.h"

#include <fmt/format.h>

#include <cstdio>

#include "tools/one_line.h"

namespace backup_monitor {
namespace {

void PrintUnreadableFolders(const std::vector<UnreadableFolder>& folders) {
  if (folders.empty()) return;
  fmt::print("Unreadable folders:\n");
  for (const UnreadableFolder& f : folders) {
    fmt::print("  {} ({})\n", OneLine(f.path), OneLine(f.reason));
  }
}

// What each check made of each file, under the check's label.
void PrintCheckReports(const std::vector<CheckRun>& checks) {
  for (const CheckRun& run : checks) {
    if (run.result.report.empty()) continue;
    fmt::print("{}:\n", run.check->label);
    for (const ReportLine& line : run.result.report) {
      fmt::print("  {}: {}\n", OneLine(line.subject), OneLine(line.text));
    }
  }
}

}  // namespace

void PrintRunReport(const RunOutcome& outcome) {
  PrintUnreadableFolders(outcome.unreadable_folders);
  PrintCheckReports(outcome.checks);
}

}  // namespace backup_monitor
