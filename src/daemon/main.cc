// The daemon's entry point: start-up, then waiting for reloads. `--version` and `--help` answer on
// standard output at once, before and without syslog. For anything else syslog is opened first,
// so that every later failure (the usage line included) reaches the operator's log rather than a
// terminal that a service manager may have thrown away. Every start-up failure ends the process
// with status 1.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/process_setup.h"
#include "base/service_notify.h"
#include "base/syslog_writer.h"
#include "config/startup.h"
#include "daemon/config_reload.h"
#include "report/metrics_text.h"
#include "report/run_check.h"
#include "schedule/scheduler.h"

namespace backup_monitor {
namespace {

constexpr int kSyslogFacility = 3 * 8;  // daemon; each line adds its severity (info: 30)
constexpr const char* kSyslogTag = "backup-monitor";

constexpr std::string_view kHelp =
    "Usage: backup-monitor /path/to/config.yaml\n"
    "       backup-monitor --version | --help\n"
    "\n"
    "Checks on the configuration's schedule that today's database backup files arrived, stopped\n"
    "changing and look sane, and alerts through Discord and e-mail when they do not. Every step\n"
    "is logged to syslog (facility daemon, tag backup-monitor). SIGHUP reloads the\n"
    "configuration and its secret files; SIGTERM ends the daemon.\n"
    "\n"
    "Check a configuration with backup-monitor-check first. See backup-monitor(8).\n";

// The answer to `--version` or `--help` as the first argument; empty for any other use.
std::string Information(int argc, char** argv) {
  if (argc < 2) return "";
  const std::string_view arg = argv[1];
  if (arg == "--version") return fmt::format("backup-monitor {}\n", BuildVersion());
  if (arg == "--help") return std::string(kHelp);
  return "";
}

// Status 1 when standard output could not take it (a closed pipe, a full disk).
int Print(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

[[noreturn]] void Run(int argc, char** argv) {
  SetUpProcess();
  // Before any thread, so that every thread leaves SIGHUP to the wait at the end.
  BlockReloadSignal();
  // Before any thread: the syslog writer, the scheduler and the runs all allocate.
  UseOneMallocArena();

  Result<std::unique_ptr<SyslogWriter>> writer = SyslogWriter::Open(kSyslogFacility, kSyslogTag);
  // The logger still writes to standard error here, the only place this failure can be seen.
  if (!writer) FatalLine("Failed to set up syslog: " + writer.error().text());
  // Never closed: check runs on detached threads log until the process is killed.
  ProcessLogger().SetSink(writer->release());

  if (argc < 2) FatalLine("Usage: backup-monitor /path/to/config.yaml");

  Result<Startup> loaded = LoadStartup(argv[1]);
  if (!loaded) FatalLine(loaded.error().text());
  // Read before the first run can fire, since each run reports to it.
  ReadServiceNotifySocket();
  // This function never returns, so the reloader, the sleeper and the scheduler live until the
  // process ends. Each run holds the configuration it started with.
  ConfigReloader reloader(argv[1], std::move(loaded->config), [](const Config& cfg) {
    RunCheck(cfg);
    ReturnFreedMemory();
  });
  ElapsedTimeSleeper sleeper;
  Scheduler scheduler(std::move(loaded->schedule), reloader.Job(), SystemClock(), sleeper);
  scheduler.Start();
  // The service manager holds dependent units back until this; a start-up failure above ends
  // the process instead, which it reports as a failed start.
  NotifyService("READY=1");

  // SIGHUP is the one signal caught, here, in plain code; a termination signal ends the process
  // by its default action.
  for (;;) {
    WaitForReloadSignal();
    NotifyService(ReloadingMessage());
    reloader.Reload(scheduler);
    NotifyService("READY=1");
  }
}

}  // namespace
}  // namespace backup_monitor

int main(int argc, char** argv) {
  if (const std::string info = backup_monitor::Information(argc, argv); !info.empty()) {
    return backup_monitor::Print(info);
  }
  backup_monitor::Run(argc, argv);
}
