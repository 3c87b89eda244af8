#include "tools/check_commands.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "absl/time/clock.h"
#include "base/clock.h"
#include "base/file_reader.h"
#include "base/log.h"
#include "config/config.h"
#include "config/settings.h"
#include "config/startup.h"
#include "config/yaml_error.h"
#include "find/dates.h"
#include "monitor/check_table.h"
#include "monitor/state.h"
#include "notify/channels.h"
#include "notify/format.h"
#include "report/run_check.h"
#include "tools/config_findings.h"
#include "tools/dry_run.h"
#include "tools/one_line.h"
#include "tools/quoting_hint.h"
#include "tools/read_state.h"
#include "tools/run_report.h"
#include "tools/schedule_preview.h"
#include "tools/verdict_report.h"
#include "tools/walk_progress_line.h"

namespace backup_monitor {
namespace {

// Re-reads the refused file only to point at an unquoted * or @ (tools/quoting_hint.h).
void PrintQuotingHint(const std::string& path, const YamlError& fault) {
  Result<std::string> bytes = ReadFileCapped(path, kMaxConfigBytes);
  if (!bytes) return;
  if (std::optional<std::string> hint = QuotingHint(fault, *bytes)) {
    fmt::print(stderr, "{}\n", *hint);
  }
}

}  // namespace

std::optional<Config> LoadAndCheckConfig(const std::string& path, DecodedKeys* keys) {
  std::optional<YamlError> yaml_error;
  Result<Startup> loaded = LoadStartup(path, keys, &yaml_error);
  if (!loaded) {
    fmt::print(stderr, "{}\n", loaded.error().text());
    if (yaml_error) PrintQuotingHint(path, *yaml_error);
    return std::nullopt;
  }
  return std::move(loaded->config);
}

namespace {

void PrintSummary(const std::string& path, const Config& cfg, size_t findings) {
  const BackupConfig& b = cfg.Backup;
  if (findings == 0) {
    fmt::print("Configuration OK: {}\n", path);
  } else {
    fmt::print("Configuration loaded, with {} {} listed at the end: {}\n", findings,
               findings == 1 ? "finding" : "findings", path);
  }
  fmt::print("  instance:     \"{}\" (task \"{}\")\n", cfg.App.Instance, cfg.App.Task);
  fmt::print("  schedule:     {}\n", cfg.App.Schedule);
  for (const std::string& folder : b.Folders) {
    fmt::print("  folder:       {} (today: {})\n", folder, ReplaceDates(folder));
  }
  if (b.Folders.empty())
    fmt::print("  folder:       none configured: no file will ever be found\n");
  fmt::print("  pattern:      {} (today: {})\n", b.GlobPattern, ReplaceDates(b.GlobPattern));
  for (const CheckEntry* check : CheckTable()) {
    if (check->on(cfg)) {
      fmt::print("  {:<14}{}\n", fmt::format("{}:", check->setting), check->summary(cfg));
    }
  }
  if (b.StateFile.empty()) {
    fmt::print("  state file:   none: every run checks at once\n");
  } else {
    const std::optional<int64_t> deadline = DeadlineHour(b);
    fmt::print("  state file:   {} (stable runs {}, {})\n", b.StateFile, RequiredStableRuns(b),
               deadline ? fmt::format("waits for today's files until {:02d}:00", *deadline)
                        : std::string("waits for today's files all day"));
  }
  for (const Channel& channel : Channels()) {
    fmt::print("  {:<14}{}\n", fmt::format("{}:", channel.label),
               channel.enabled(cfg) ? channel.settings(cfg) : "off");
  }
  for (const RateLimitRule& rule : cfg.Notify.RateLimits) {
    fmt::print("  rate limit:   at most {} per {}\n", rule.Max, rule.Period);
  }
  fmt::print("  status mail:  {}\n", cfg.Notify.Always ? "after every passed check" : "off");
}

}  // namespace

int RunSummary(const std::string& config_path, int next_count) {
  DecodedKeys keys;
  std::optional<Config> cfg = LoadAndCheckConfig(config_path, &keys);
  if (!cfg) return 1;
  const std::vector<Finding> findings = FindConfigProblems(*cfg, keys, absl::Now());
  PrintSummary(config_path, *cfg, findings.size());
  PrintNextActivations(cfg->App.Schedule, next_count);
  for (const Finding& f : findings) fmt::print("{}\n", FormatFinding(config_path, f));
  return findings.empty() ? 0 : 1;
}

namespace {

// The user's name, or nothing for a uid without an entry in the user database.
std::string UserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  return pw.pw_name;
}

// Why this process must not run the check: a run by another user than the one who owns the
// state file (or its folder, before the file exists) would create it as that user, or fail to
// save; the daemon's own later saves would then fail for good.
std::optional<std::string> RefusalForStateFile(const std::string& config_path, const Config& cfg) {
  if (cfg.Backup.StateFile.empty()) return std::nullopt;
  const std::optional<StateFileOwner> owner = OwnerOfStateFile(cfg.Backup.StateFile);
  if (!owner || owner->uid == ::geteuid()) return std::nullopt;
  const std::string name = UserName(owner->uid);
  const std::string who = name.empty() ? fmt::format("uid {}", owner->uid) : name;
  const std::string sudo_user = name.empty() ? fmt::format("'#{}'", owner->uid) : name;
  const std::string what =
      owner->is_folder ? fmt::format("the state file {} does not exist yet and its folder {}",
                                     cfg.Backup.StateFile, owner->path)
                       : fmt::format("the state file {}", cfg.Backup.StateFile);
  return fmt::format(
      "Refusing to run: {} belongs to {}; run as that user (sudo -u {} backup-monitor-check {} "
      "--run)",
      what, who, sudo_user, config_path);
}

}  // namespace

int RunCheckNow(const std::string& config_path, bool dry_run) {
  std::optional<Config> cfg = LoadAndCheckConfig(config_path);
  if (!cfg) return 1;
  // A dry run writes no state file, so any user may try one.
  if (!dry_run) {
    if (std::optional<std::string> refusal = RefusalForStateFile(config_path, *cfg)) {
      fmt::print(stderr, "{}\n", OneLine(*refusal));
      return 1;
    }
  }
  // The heartbeat and the service status go out as the daemon's would; the metrics file is the
  // daemon's alone (see RunReports).
  const RunReports reports{.metrics = false};
  DryRunResult dry;
  const auto run = [&] {
    if (!dry_run) return RunCheck(*cfg, SystemClock(), reports);
    dry = DryRun(*cfg);
    return dry.outcome;
  };
  // Its lines go to standard error: the logger's output until syslog is set up. On a terminal a
  // long walk also shows its progress there, and each line is shown escaped as one line;
  // redirected, the output is only the lines, as they are.
  RunOutcome outcome;
  if (::isatty(STDERR_FILENO) == 1) {
    WalkProgressLine progress;
    SetWalkProgress(&progress);
    ProcessLogger().SetSink(&progress);
    outcome = run();
    ProcessLogger().SetSink(nullptr);
    SetWalkProgress(nullptr);
  } else {
    outcome = run();
  }
  if (dry_run) {
    PrintDryRun(dry);
  } else {
    PrintRunReport(outcome);
  }
  return 0;
}

int RunSendTest(const std::string& config_path, bool alert) {
  std::optional<Config> cfg = LoadAndCheckConfig(config_path);
  if (!cfg) return 1;
  const std::vector<FileSize> no_files;
  const NotificationTexts texts =
      alert ? FormatAlertMessage(*cfg, no_files,
                                 {"Test alert sent by backup-monitor-check: alerts reach you."}, {})
            : FormatInfoMessage(*cfg, no_files);
  bool failed = false;
  for (const Channel& channel : Channels()) {
    if (!channel.enabled(*cfg)) {
      fmt::print("{}: off ({})\n", channel.label, channel.off_reason);
      continue;
    }
    const Status sent = alert ? channel.send_alert(*cfg, texts) : channel.send_info(*cfg, texts);
    if (sent) {
      fmt::print("{}: sent to {}\n", channel.label, channel.destination(*cfg));
    } else {
      fmt::print("{}: FAILED: {}\n", channel.label, sent.error().text());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

int RunStatus(const std::string& config_path) {
  Result<Startup> loaded = LoadStartup(config_path);
  if (!loaded) {
    fmt::print(stderr, "{}\n", loaded.error().text());
    return 1;
  }
  const Config& cfg = loaded->config;
  std::optional<backupState> state;
  if (!cfg.Backup.StateFile.empty()) {
    StateReading read = ReadStateForReport(cfg.Backup.StateFile);
    if (!read) {
      fmt::print(stderr, "State file unreadable: {}\n", OneLine(read.error().text()));
      return 1;
    }
    state = std::move(*read);
  }
  const Clock& clock = SystemClock();
  fmt::print("{}", StatusText(cfg, state, loaded->schedule, clock.Now(), clock.LocalZone()));
  return 0;
}

int RunNagios(const std::string& config_path) {
  Result<Startup> loaded = LoadStartup(config_path);
  PluginReport report;
  if (!loaded) {
    report = NagiosConfigRefused(loaded.error().text());
  } else {
    const Config& cfg = loaded->config;
    const StateReading read = cfg.Backup.StateFile.empty() || !KeepsVerdict(cfg)
                                  ? StateReading(std::nullopt)
                                  : ReadStateForReport(cfg.Backup.StateFile);
    const Clock& clock = SystemClock();
    report = NagiosReport(cfg, read, clock.Now(), clock.LocalZone());
  }
  fmt::print("{}\n", report.line);
  return static_cast<int>(report.state);
}

}  // namespace backup_monitor
