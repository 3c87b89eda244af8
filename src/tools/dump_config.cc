#include "tools/dump_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "config/settings.h"
#include "net/webhook_url.h"
#include "tools/check_commands.h"

namespace backup_monitor {
namespace {

constexpr std::string_view kHidden = "***";

// A JSON value small enough to build by hand: a scalar already written as JSON, an object of
// members in order, or an array.
struct Json {
  enum class Kind { kScalar, kObject, kArray };
  Kind kind = Kind::kScalar;
  std::string scalar;
  // An object's members: keys and values side by side (a pair would need Json complete here).
  std::vector<std::string> member_keys;
  std::vector<Json> member_values;
  std::vector<Json> items;

  static Json Text(std::string_view text) {
    Json j;
    AppendJsonString(j.scalar, text);
    return j;
  }
  static Json Number(int64_t n) {
    Json j;
    j.scalar = std::to_string(n);
    return j;
  }
  static Json Bool(bool b) {
    Json j;
    j.scalar = b ? "true" : "false";
    return j;
  }
  static Json Object() {
    Json j;
    j.kind = Kind::kObject;
    return j;
  }
  static Json Array() {
    Json j;
    j.kind = Kind::kArray;
    return j;
  }
  Json& Add(std::string key, Json value) {
    member_keys.push_back(std::move(key));
    member_values.push_back(std::move(value));
    return *this;
  }
};

void Render(const Json& j, int depth, std::string& out) {
  const std::string pad(2 * static_cast<size_t>(depth + 1), ' ');
  const std::string close_pad(2 * static_cast<size_t>(depth), ' ');
  switch (j.kind) {
    case Json::Kind::kScalar:
      out += j.scalar;
      return;
    case Json::Kind::kObject:
      if (j.member_keys.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (size_t i = 0; i < j.member_keys.size(); ++i) {
        out += pad;
        AppendJsonString(out, j.member_keys[i]);
        out += ": ";
        Render(j.member_values[i], depth + 1, out);
        out += i + 1 < j.member_keys.size() ? ",\n" : "\n";
      }
      out += close_pad + "}";
      return;
    case Json::Kind::kArray:
      if (j.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < j.items.size(); ++i) {
        out += pad;
        Render(j.items[i], depth + 1, out);
        out += i + 1 < j.items.size() ? ",\n" : "\n";
      }
      out += close_pad + "]";
      return;
  }
}

// A password: "" when unset (nothing to hide, and worth seeing), else "***".
Json Secret(const std::string& text) { return Json::Text(text.empty() ? "" : kHidden); }

// A webhook or heartbeat URL, whose path and query hold a token.
Json SecretUrl(const std::string& url) { return Json::Text(RedactedUrl(url)); }

Json Texts(const std::vector<std::string>& texts, Json (*each)(const std::string&)) {
  Json list = Json::Array();
  for (const std::string& t : texts) list.items.push_back(each(t));
  return list;
}

Json PlainText(const std::string& text) { return Json::Text(text); }

// The rules the rate limiter applies: one whose period it cannot read it skips, and a maximum
// below 0 refuses every alert just as 0 does.
Json RateLimits(const std::vector<RateLimitRule>& rules) {
  Json list = Json::Array();
  for (const RateLimitRule& rule : rules) {
    if (!rule.Window) continue;
    Json r = Json::Object();
    r.Add("max", Json::Number(std::max<int64_t>(rule.Max, 0)));
    r.Add("period", Json::Text(rule.Period));
    list.items.push_back(std::move(r));
  }
  return list;
}

}  // namespace

std::string DumpConfigJson(const Config& cfg) {
  Json app = Json::Object();
  app.Add("instance", Json::Text(cfg.App.Instance))
      .Add("task", Json::Text(cfg.App.Task))
      .Add("schedule", Json::Text(cfg.App.Schedule));

  const MySQLConfig& m = cfg.MySQL;
  Json mysql = Json::Object();
  mysql.Add("host", Json::Text(m.Host))
      .Add("socket", Json::Text(m.Socket))
      .Add("user", Json::Text(m.User))
      .Add("password", Secret(m.Password))
      .Add("database", Json::Text(m.Database))
      .Add("charset", Json::Text(m.Charset))
      .Add("collation", Json::Text(m.Collation));

  Json galera = Json::Object();
  galera.Add("cluster_size", Json::Text(cfg.Galera.ClusterSize));
  Json replication = Json::Object();
  replication.Add("lag_threshold", Json::Text(cfg.Replication.LagThreshold));

  const BackupConfig& b = cfg.Backup;
  Json backup = Json::Object();
  backup.Add("folders", Texts(b.Folders, PlainText))
      .Add("glob_pattern", Json::Text(b.GlobPattern))
      .Add("min_file_count", Json::Number(std::max<int64_t>(b.MinFileCount, 0)))
      .Add("min_file_size_bytes", Json::Number(std::max<int64_t>(b.MinFileSizeBytes, 0)))
      .Add("state_file", Json::Text(b.StateFile))
      .Add("deadline_hour", Json::Number(DeadlineHour(b).value_or(0)))
      .Add("stable_runs", Json::Number(RequiredStableRuns(b)))
      .Add("verify_content", Json::Bool(b.VerifyContent))
      .Add("max_shrink_percent", Json::Number(b.MaxShrinkPercent > 0 ? b.MaxShrinkPercent : 0));

  const EmailConfig& e = cfg.Notify.Email;
  Json email = Json::Object();
  email.Add("host", Json::Text(e.Host))
      .Add("port", Json::Text(e.Port))
      .Add("sender_email", Json::Text(e.SenderEmail))
      .Add("smtp_password", Secret(e.SMTPPassword))
      .Add("smtp_password_file", Json::Text(e.SMTPPasswordFile))
      .Add("receiver", Json::Text(e.Receiver))
      .Add("cc", Json::Text(e.CC));
  Json notify = Json::Object();
  notify.Add("discordWebhookUrls", Texts(cfg.Notify.DiscordWebhookUrls, SecretUrl))
      .Add("discord_webhook_urls_file", Json::Text(cfg.Notify.DiscordWebhookUrlsFile))
      .Add("email", std::move(email))
      .Add("rate_limits", RateLimits(cfg.Notify.RateLimits))
      .Add("always", Json::Bool(cfg.Notify.Always));

  Json metrics = Json::Object();
  metrics.Add("textfile", Json::Text(cfg.Metrics.Textfile));
  Json heartbeat = Json::Object();
  heartbeat.Add("url", SecretUrl(cfg.Heartbeat.Url))
      .Add("url_file", Json::Text(cfg.Heartbeat.UrlFile));

  Json root = Json::Object();
  root.Add("app", std::move(app))
      .Add("mysql", std::move(mysql))
      .Add("galera", std::move(galera))
      .Add("replication", std::move(replication))
      .Add("backup", std::move(backup))
      .Add("notify", std::move(notify))
      .Add("metrics", std::move(metrics))
      .Add("heartbeat", std::move(heartbeat));
  std::string out;
  Render(root, 0, out);
  return out + "\n";
}

int RunDumpConfig(const std::string& config_path) {
  std::optional<Config> cfg = LoadAndCheckConfig(config_path);
  if (!cfg) return 1;
  fmt::print("{}", DumpConfigJson(*cfg));
  return 0;
}

}  // namespace backup_monitor
