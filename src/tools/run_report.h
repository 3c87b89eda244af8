// What `--run` and `--run --dry-run` print on standard output once the run has ended, beside the
// daemon's lines on standard error: what an operator at a terminal wants to see that the log does
// not spell out.
#pragma once

#include "monitor/check.h"

namespace backup_monitor {

// The folders the walk could not read ("Unreadable folders:", each with the reason: the count's
// alert then says "Only 0 backup files found" when the cause is a permission), and what each check
// that reports on files made of each, under its label. Nothing for a run that
// read no folder amiss and had nothing reported. Paths and reasons are shown as OneLine gives them.
void PrintRunReport(const RunOutcome& outcome);

}  // namespace backup_monitor
