// The daemon's entry point: start-up only. Syslog is opened before anything else, so that every
// later failure (the usage line included) reaches the operator's log rather than a terminal that a
// service manager may have thrown away. Every start-up failure ends the process with status 1.
#include <unistd.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "base/process_setup.h"
#include "base/service_notify.h"
#include "base/syslog_writer.h"
#include "config/startup.h"
#include "report/run_check.h"
#include "schedule/scheduler.h"

namespace backup_monitor {
namespace {

constexpr int kSyslogFacility = 3 * 8;  // daemon; each line adds its severity (info: 30)
constexpr const char* kSyslogTag = "backup-monitor";

[[noreturn]] void Run(int argc, char** argv) {
  SetUpProcess();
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
  // One instance for the life of the process, read by every run; never destroyed, for the same
  // reason as the writer.
  const Config* cfg = new Config(std::move(loaded->config));
  // Read before the first run can fire, since each run reports to it.
  ReadServiceNotifySocket();
  // This function never returns, so the sleeper and the scheduler live until the process ends.
  ElapsedTimeSleeper sleeper;
  Scheduler scheduler(
      std::move(loaded->schedule),
      [cfg] {
        RunCheck(*cfg);
        ReturnFreedMemory();
      },
      SystemClock(), sleeper);
  scheduler.Start();
  // The service manager holds dependent units back until this; a start-up failure above ends
  // the process instead, which it reports as a failed start.
  NotifyService("READY=1");

  // No signal is caught: a termination signal ends the process by its default action.
  for (;;) ::pause();
}

}  // namespace
}  // namespace backup_monitor

int main(int argc, char** argv) { backup_monitor::Run(argc, argv); }
