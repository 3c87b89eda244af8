// backup-monitor-check: the operator's companion to the daemon. It loads a configuration the way
// the daemon's start-up does and shows what the daemon would do with it, runs one check now, or
// sends a test notification through the configured channels.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/process_setup.h"
#include "tools/check_cli.h"

namespace {

// Standard output could not be written. SIGPIPE is ignored for the network's sake, so a reader
// that went away (`| head`) shows up here as EPIPE: end by SIGPIPE's default action all the same,
// quietly, as a command in a pipeline is expected to. Any other error (a full disk) is reported.
int WriteError(int error) {
  if (error == EPIPE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
  std::fprintf(stderr, "backup-monitor-check: write error: %s\n", std::strerror(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  backup_monitor::SetUpProcess();
  int status = 1;
  try {
    status = backup_monitor::RunCheckTool(argc, argv);
  } catch (const std::system_error& e) {  // fmt::print could not write the whole text
    return WriteError(e.code().value());
  }
  if (std::fflush(stdout) != 0) return WriteError(errno);
  return status;
}
