#include "tools/check_commands.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "config/crontab.h"
#include "monitor/check.h"
#include "monitor/dates.h"
#include "monitor/state.h"
#include "notify/discord.h"
#include "notify/email.h"
#include "notify/format.h"
#include "tools/schedule_preview.h"

namespace backup_monitor {
namespace {

// The same two checks, and the same texts, as the daemon's start-up.
std::optional<Config> LoadAndCheck(const std::string& path) {
  Result<Config> cfg = LoadConfig(path);
  if (!cfg) {
    fmt::print(stderr, "Failed to load config: {}\n", cfg.error().text());
    return std::nullopt;
  }
  if (Result<std::unique_ptr<Scheduler>> scheduler = ParseCrontab(cfg->App.Schedule); !scheduler) {
    fmt::print(stderr, "Crontab parse error: {}\n", scheduler.error().text());
    return std::nullopt;
  }
  return std::move(*cfg);
}

std::string Plural(size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

void PrintSummary(const std::string& path, const Config& cfg) {
  const BackupConfig& b = cfg.Backup;
  const EmailConfig& e = cfg.Notify.Email;
  fmt::print("Configuration OK: {}\n", path);
  fmt::print("  instance:     \"{}\" (task \"{}\")\n", cfg.App.Instance, cfg.App.Task);
  fmt::print("  schedule:     {}\n", cfg.App.Schedule);
  for (const std::string& folder : b.Folders) {
    fmt::print("  folder:       {} (today: {})\n", folder, ReplaceDates(folder));
  }
  if (b.Folders.empty())
    fmt::print("  folder:       none configured: no file will ever be found\n");
  fmt::print("  pattern:      {} (today: {})\n", b.GlobPattern, ReplaceDates(b.GlobPattern));
  fmt::print("  file count:   {}\n",
             b.MinFileCount > 0 ? fmt::format("at least {}", b.MinFileCount) : "not checked");
  fmt::print("  file size:    {}\n", b.MinFileSizeBytes > 0
                                         ? fmt::format("at least {} bytes", b.MinFileSizeBytes)
                                         : "not checked");
  if (b.StateFile.empty()) {
    fmt::print("  state file:   none: every run checks at once\n");
  } else {
    fmt::print("  state file:   {} (stable runs {}, {})\n", b.StateFile,
               b.StableRuns > 0 ? b.StableRuns : 5,
               b.DeadlineHour >= 1 && b.DeadlineHour <= 23
                   ? fmt::format("waits for today's files until {:02d}:00", b.DeadlineHour)
                   : std::string("waits for today's files all day"));
  }
  // Webhook URLs carry their tokens and are never printed; neither is the SMTP password.
  fmt::print("  discord:      {}\n",
             cfg.Notify.DiscordWebhookUrls.empty()
                 ? std::string("off")
                 : Plural(cfg.Notify.DiscordWebhookUrls.size(), "webhook", "webhooks"));
  if (e.Host.empty() || e.SenderEmail.empty()) {
    fmt::print("  e-mail:       off\n");
  } else {
    fmt::print("  e-mail:       {}:{} from {} to {}{}{}\n", e.Host, e.Port, e.SenderEmail,
               e.Receiver, e.CC.empty() ? "" : ", cc ", e.CC);
  }
  for (const RateLimitRule& rule : cfg.Notify.RateLimits) {
    fmt::print("  rate limit:   at most {} per {}\n", rule.Max, rule.Period);
  }
  fmt::print("  status mail:  {}\n", cfg.Notify.Always ? "after every passed check" : "off");
}

}  // namespace

int RunSummary(const std::string& config_path, int next_count) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  PrintSummary(config_path, *cfg);
  PrintNextActivations(cfg->App.Schedule, next_count);
  return 0;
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

int RunCheckNow(const std::string& config_path) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  if (std::optional<std::string> refusal = RefusalForStateFile(config_path, *cfg)) {
    fmt::print(stderr, "{}\n", *refusal);
    return 1;
  }
  check(*cfg);  // its lines go to standard error: the logger's output until syslog is set up
  return 0;
}

int RunSendTest(const std::string& config_path, bool alert) {
  std::optional<Config> cfg = LoadAndCheck(config_path);
  if (!cfg) return 1;
  const std::vector<std::string> no_files;
  const NotificationTexts texts =
      alert ? FormatAlertMessage(*cfg, no_files,
                                 {"Test alert sent by backup-monitor-check: alerts reach you."}, {})
            : FormatInfoMessage(*cfg, no_files);
  bool failed = false;

  if (cfg->Notify.DiscordWebhookUrls.empty()) {
    fmt::print("discord: off (no webhook configured)\n");
  } else if (Status sent =
                 SendDiscord(*cfg, texts.discordTitle, texts.discordDesc, alert ? "error" : "info");
             sent) {
    fmt::print("discord: sent to {}\n",
               Plural(cfg->Notify.DiscordWebhookUrls.size(), "webhook", "webhooks"));
  } else {
    fmt::print("discord: FAILED: {}\n", sent.error().text());
    failed = true;
  }

  const EmailConfig& e = cfg->Notify.Email;
  if (e.Host.empty() || e.SenderEmail.empty()) {
    fmt::print("e-mail: off (notify.email.host or notify.email.sender_email is empty)\n");
  } else if (Status sent = SendEmail(*cfg, texts.emailSubject, texts.emailBody); sent) {
    fmt::print("e-mail: sent to {}{}{}\n", e.Receiver, e.CC.empty() ? "" : ", cc ", e.CC);
  } else {
    fmt::print("e-mail: FAILED: {}\n", sent.error().text());
    failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace backup_monitor
