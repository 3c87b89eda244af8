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

// The daemon logs only the counts and the faulty files; an operator at a terminal also wants to
// see which files it could not judge.
void PrintContentResults(const std::vector<ContentResult>& results) {
  if (results.empty()) return;
  fmt::print("Content:\n");
  for (const ContentResult& r : results) {
    const ContentVerdict& v = r.verdict;
    switch (v.outcome) {
      case ContentVerdict::Outcome::kComplete:
        fmt::print("  {}: {}, complete\n", OneLine(r.path), v.kind);
        break;
      case ContentVerdict::Outcome::kFaulty:
        fmt::print("  {}: {}\n", OneLine(r.path), OneLine(v.fault));  // the reason names its format
        break;
      case ContentVerdict::Outcome::kNotChecked:
        fmt::print("  {}: not content-checked ({})\n", OneLine(r.path), v.unchecked);
        break;
    }
  }
}

}  // namespace

void PrintRunReport(const RunOutcome& outcome) {
  PrintUnreadableFolders(outcome.unreadable_folders);
  PrintContentResults(outcome.content);
}

}  // namespace backup_monitor
