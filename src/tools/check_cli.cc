#include "tools/check_cli.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tools/check_commands.h"
#include "tools/dump_config.h"

namespace backup_monitor {
namespace {

constexpr std::string_view kUsage =
    "Usage: backup-monitor-check CONFIG [--next N | --run [--dry-run] |\n"
    "                                    --send-test alert|status | --dump-config]\n"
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
    "  --help                show this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the configuration is refused or has findings, a channel\n"
    "fails, or the arguments are wrong.\n";

int UsageError(std::string_view why) {
  fmt::print(stderr, "backup-monitor-check: {}\n\n{}", why, kUsage);
  return 1;
}

}  // namespace

int RunCheckTool(int argc, char** argv) {
  std::optional<std::string> config_path;
  CheckCommand command = CheckCommand::kSummary;
  int next_count = 5;
  std::string send_kind;
  bool dry_run = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else if (arg == "--next") {
      if (!has_value) return UsageError("--next needs a number");
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1000)
        return UsageError("--next needs a number from 1 to 1000");
      next_count = static_cast<int>(n);
    } else if (arg == "--run") {
      command = CheckCommand::kRun;
    } else if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--send-test") {
      if (!has_value) return UsageError("--send-test needs alert or status");
      send_kind = argv[++i];
      if (send_kind != "alert" && send_kind != "status") {
        return UsageError("--send-test needs alert or status");
      }
      command = CheckCommand::kSendTest;
    } else if (arg == "--dump-config") {
      command = CheckCommand::kDumpConfig;
    } else if (arg.starts_with("-")) {
      return UsageError(fmt::format("unknown option {}", arg));
    } else if (!config_path) {
      config_path = std::string(arg);
    } else {
      return UsageError("only one configuration file, please");
    }
  }
  if (!config_path) return UsageError("the configuration file is missing");
  if (dry_run && command != CheckCommand::kRun) return UsageError("--dry-run goes with --run");

  switch (command) {
    case CheckCommand::kSummary:
      return RunSummary(*config_path, next_count);
    case CheckCommand::kRun:
      return RunCheckNow(*config_path, dry_run);
    case CheckCommand::kSendTest:
      return RunSendTest(*config_path, send_kind == "alert");
    case CheckCommand::kDumpConfig:
      return RunDumpConfig(*config_path);
  }
  return 1;
}

}  // namespace backup_monitor
