#include "tools/dump_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "config/settings.h"
#include "net/webhook_url.h"
#include "tools/check_commands.h"

namespace backup_monitor {
namespace {

// A password: "" when unset (nothing to hide, and worth seeing), else "***".
std::string_view Secret(const std::string& text) { return text.empty() ? "" : "***"; }

void WriteBackup(JsonWriter& w, const BackupConfig& b) {
  w.BeginObject();
  w.Key("folders").BeginArray();
  for (const std::string& folder : b.Folders) w.String(folder);
  w.EndArray();
  w.Key("glob_pattern").String(b.GlobPattern);
  w.Key("min_file_count").Number(std::max<int64_t>(b.MinFileCount, 0));
  w.Key("min_file_size_bytes").Number(std::max<int64_t>(b.MinFileSizeBytes, 0));
  w.Key("state_file").String(b.StateFile);
  w.Key("deadline_hour").Number(DeadlineHour(b).value_or(0));
  w.Key("stable_runs").Number(RequiredStableRuns(b));
  w.Key("verify_content").Bool(b.VerifyContent);
  w.Key("max_shrink_percent").Number(b.MaxShrinkPercent > 0 ? b.MaxShrinkPercent : 0);
  w.Key("keep_verdict").Bool(b.KeepVerdict);
  w.Key("verify_memory_mib").Number(static_cast<int64_t>(VerifyMemoryBytes(b) >> 20));
  w.Key("verify_max_ratio").Number(VerifyMaxRatio(b));
  w.EndObject();
}

void WriteEmail(JsonWriter& w, const EmailConfig& e) {
  w.BeginObject();
  w.Key("host").String(e.Host);
  w.Key("port").String(e.Port);
  w.Key("sender_email").String(e.SenderEmail);
  w.Key("smtp_password").String(Secret(e.SMTPPassword));
  w.Key("smtp_password_file").String(e.SMTPPasswordFile);
  w.Key("receiver").String(e.Receiver);
  w.Key("cc").String(e.CC);
  w.EndObject();
}

void WriteNotify(JsonWriter& w, const NotifyConfig& n) {
  w.BeginObject();
  w.Key("discordWebhookUrls").BeginArray();
  for (const std::string& url : n.DiscordWebhookUrls) w.String(RedactedUrl(url));
  w.EndArray();
  w.Key("discord_webhook_urls_file").String(n.DiscordWebhookUrlsFile);
  w.Key("email");
  WriteEmail(w, n.Email);
  // The rules the rate limiter applies: one whose period it cannot read it skips, and a maximum
  // below 0 refuses every alert just as 0 does.
  w.Key("rate_limits").BeginArray();
  for (const RateLimitRule& rule : n.RateLimits) {
    if (!rule.Window) continue;
    w.BeginObject();
    w.Key("max").Number(std::max<int64_t>(rule.Max, 0));
    w.Key("period").String(rule.Period);
    w.EndObject();
  }
  w.EndArray();
  w.Key("always").Bool(n.Always);
  w.EndObject();
}

}  // namespace

std::string DumpConfigJson(const Config& cfg) {
  JsonWriter w;
  w.BeginObject();

  w.Key("app").BeginObject();
  w.Key("instance").String(cfg.App.Instance);
  w.Key("task").String(cfg.App.Task);
  w.Key("schedule").String(cfg.App.Schedule);
  w.Key("log_severities").Bool(cfg.App.LogSeverities);
  w.EndObject();

  const MySQLConfig& m = cfg.MySQL;
  w.Key("mysql").BeginObject();
  w.Key("host").String(m.Host);
  w.Key("socket").String(m.Socket);
  w.Key("user").String(m.User);
  w.Key("password").String(Secret(m.Password));
  w.Key("database").String(m.Database);
  w.Key("charset").String(m.Charset);
  w.Key("collation").String(m.Collation);
  w.EndObject();

  w.Key("galera").BeginObject();
  w.Key("cluster_size").String(cfg.Galera.ClusterSize);
  w.EndObject();

  w.Key("replication").BeginObject();
  w.Key("lag_threshold").String(cfg.Replication.LagThreshold);
  w.EndObject();

  w.Key("backup");
  WriteBackup(w, cfg.Backup);
  w.Key("notify");
  WriteNotify(w, cfg.Notify);

  w.Key("metrics").BeginObject();
  w.Key("textfile").String(cfg.Metrics.Textfile);
  w.EndObject();

  w.Key("heartbeat").BeginObject();
  w.Key("url").String(RedactedUrl(cfg.Heartbeat.Url));
  w.Key("url_file").String(cfg.Heartbeat.UrlFile);
  w.EndObject();

  w.EndObject();
  return w.text() + "\n";
}

int RunDumpConfig(const std::string& config_path) {
  std::optional<Config> cfg = LoadAndCheckConfig(config_path);
  if (!cfg) return 1;
  fmt::print("{}", DumpConfigJson(*cfg));
  return 0;
}

}  // namespace backup_monitor
