#include "tools/check_cli.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/check_commands.h"
#include "tools/dump_config.h"
#include "tools/verdict_report.h"

namespace backup_monitor {
namespace {

constexpr std::string_view kUsage =
    "Usage: backup-monitor-check CONFIG [--next N | --run [--dry-run] |\n"
    "                                    --send-test alert|status | --dump-config |\n"
    "                                    --status | --nagios]\n"
    "\n"
    "Checks a backup-monitor configuration file the way the daemon's start-up does.\n"
    "\n"
    "  (no option)           load CONFIG, check its schedule, print a summary and the next\n"
    "                        5 activations in the schedule's zone, then each key the daemon\n"
    "                        ignores and each value it would ignore or misread (status 1)\n"
    "  --next N              print the next N activations instead of 5\n"
    "  --run                 run one check now, in the foreground, writing the daemon's lines\n"
    "                        to standard error (state file and notifications as configured)\n"
    "  --run --dry-run       walk and check now (content and shrink too) without waiting for\n"
    "                        stable files, and print the verdict; writes no state file and\n"
    "                        sends nothing\n"
    "  --send-test alert     send a sample alert through every configured channel now,\n"
    "                        ignoring the rate limits, and print each channel's result\n"
    "  --send-test status    the same with a sample status message\n"
    "  --dump-config         print the configuration as the daemon decoded it, as JSON: every\n"
    "                        key, with the meaning the daemon gives a zero or out-of-range\n"
    "                        value, and every password and URL token replaced by ***\n"
    "  --status              print the verdict the state file keeps (backup.keep_verdict): when,\n"
    "                        passed or failed and why, the files, the last complete day,\n"
    "                        whether today is checked, the next run; reads nothing else\n"
    "  --nagios              the same as one line for Nagios, Icinga, Zabbix or Checkmk:\n"
    "                        BACKUP OK|WARNING|CRITICAL|UNKNOWN - text | perfdata\n"
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the configuration is refused or has findings, a channel\n"
    "fails, the state file cannot be read (--status), or the arguments are wrong. --nagios exits\n"
    "with the monitoring plugins' status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n";

// A monitoring agent reads standard output and the status alone: for a command line that asks for
// --nagios the fault is its UNKNOWN line.
int UsageError(std::string_view why, bool nagios) {
  if (nagios) {
    fmt::print("{}\n", NagiosUsageError(why).line);
    return static_cast<int>(PluginState::kUnknown);
  }
  fmt::print(stderr, "backup-monitor-check: {}\n\n{}", why, kUsage);
  return 1;
}

}  // namespace

int RunCheckTool(int argc, char** argv) {
  std::optional<std::string> config_path;
  CheckCommand command = CheckCommand::kSummary;
  int next_count = 5;
  std::string send_kind;
  bool nagios = false;
  for (int i = 1; i < argc; ++i) nagios = nagios || std::string_view(argv[i]) == "--nagios";
  const auto usage_error = [nagios](std::string_view why) { return UsageError(why, nagios); };
  bool dry_run = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else if (arg == "--next") {
      if (!has_value) return usage_error("--next needs a number");
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1000)
        return usage_error("--next needs a number from 1 to 1000");
      next_count = static_cast<int>(n);
    } else if (arg == "--run") {
      command = CheckCommand::kRun;
    } else if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--send-test") {
      if (!has_value) return usage_error("--send-test needs alert or status");
      send_kind = argv[++i];
      if (send_kind != "alert" && send_kind != "status") {
        return usage_error("--send-test needs alert or status");
      }
      command = CheckCommand::kSendTest;
    } else if (arg == "--dump-config") {
      command = CheckCommand::kDumpConfig;
    } else if (arg == "--status") {
      command = CheckCommand::kStatus;
    } else if (arg == "--nagios") {
      command = CheckCommand::kNagios;
    } else if (arg.starts_with("-")) {
      return usage_error(fmt::format("unknown option {}", arg));
    } else if (!config_path) {
      config_path = std::string(arg);
    } else {
      return usage_error("only one configuration file, please");
    }
  }
  if (!config_path) return usage_error("the configuration file is missing");
  if (dry_run && command != CheckCommand::kRun) return usage_error("--dry-run goes with --run");

  switch (command) {
    case CheckCommand::kSummary:
      return RunSummary(*config_path, next_count);
    case CheckCommand::kRun:
      return RunCheckNow(*config_path, dry_run);
    case CheckCommand::kSendTest:
      return RunSendTest(*config_path, send_kind == "alert");
    case CheckCommand::kDumpConfig:
      return RunDumpConfig(*config_path);
    case CheckCommand::kStatus:
      return RunStatus(*config_path);
    case CheckCommand::kNagios:
      return RunNagios(*config_path);
  }
  return 1;
}

}  // namespace backup_monitor
