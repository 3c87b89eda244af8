// backup-monitor-check's command line: the options, the usage text, and the command they select.
#pragma once

namespace backup_monitor {

// Reads the arguments, runs the command they name and gives the process's exit status. Writes
// the usage text to standard output for --help and to standard error with the reason for
// arguments it cannot use (status 1).
int RunCheckTool(int argc, char** argv);

}  // namespace backup_monitor
