#include "config/config.h"

#include "base/file_reader.h"
#include "config/yaml_decode.h"
#include "config/yaml_node.h"
#include "schedule/duration.h"

namespace backup_monitor {
namespace {

// A configuration file is a few kilobytes; anything this large is the wrong file (a device, a
// log), and reading it whole would only exhaust memory.
constexpr size_t kMaxConfigBytes = 16 << 20;

void DecodeStringList(YamlDecoder& d, const YamlNode* node, std::vector<std::string>* out) {
  d.List(
      node, "[]string", [out] { out->clear(); },
      [&d, out](const YamlNode* e) {
        std::string s;
        if (d.Text(e, &s)) out->push_back(std::move(s));
      });
}

void DecodeApp(YamlDecoder& d, const YamlNode* node, AppConfig* app) {
  d.Record(node, "config.AppConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "instance") return d.Text(v, &app->Instance), true;
    if (key == "task") return d.Text(v, &app->Task), true;
    if (key == "schedule") return d.Text(v, &app->Schedule), true;
    if (key == "log_severities") return d.Bool(v, &app->LogSeverities), true;
    return false;
  });
}

void DecodeMySQL(YamlDecoder& d, const YamlNode* node, MySQLConfig* m) {
  d.Record(node, "config.MySQLConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "host") return d.Text(v, &m->Host), true;
    if (key == "socket") return d.Text(v, &m->Socket), true;
    if (key == "user") return d.Text(v, &m->User), true;
    if (key == "password") return d.Text(v, &m->Password), true;
    if (key == "database") return d.Text(v, &m->Database), true;
    if (key == "charset") return d.Text(v, &m->Charset), true;
    if (key == "collation") return d.Text(v, &m->Collation), true;
    return false;
  });
}

void DecodeGalera(YamlDecoder& d, const YamlNode* node, GaleraConfig* g) {
  d.Record(node, "config.GaleraConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "cluster_size") return d.Text(v, &g->ClusterSize), true;
    return false;
  });
}

void DecodeReplication(YamlDecoder& d, const YamlNode* node, ReplicationConfig* r) {
  d.Record(node, "config.ReplicationConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "lag_threshold") return d.Text(v, &r->LagThreshold), true;
    return false;
  });
}

void DecodeBackup(YamlDecoder& d, const YamlNode* node, BackupConfig* b) {
  d.Record(node, "config.BackupConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "folders") return DecodeStringList(d, v, &b->Folders), true;
    if (key == "glob_pattern") return d.Text(v, &b->GlobPattern), true;
    if (key == "min_file_count") return d.Int(v, &b->MinFileCount, "int"), true;
    if (key == "min_file_size_bytes") return d.Int(v, &b->MinFileSizeBytes, "int64"), true;
    if (key == "state_file") return d.Text(v, &b->StateFile), true;
    if (key == "deadline_hour") return d.Int(v, &b->DeadlineHour, "int"), true;
    if (key == "stable_runs") return d.Int(v, &b->StableRuns, "int"), true;
    if (key == "verify_content") return d.Bool(v, &b->VerifyContent), true;
    if (key == "max_shrink_percent") return d.Int(v, &b->MaxShrinkPercent, "int"), true;
    if (key == "keep_verdict") return d.Bool(v, &b->KeepVerdict), true;
    return false;
  });
}

void DecodeEmail(YamlDecoder& d, const YamlNode* node, EmailConfig* e) {
  d.Record(node, "config.EmailConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "host") return d.Text(v, &e->Host), true;
    if (key == "port") return d.Text(v, &e->Port), true;
    if (key == "sender_email") return d.Text(v, &e->SenderEmail), true;
    if (key == "smtp_password") return d.Text(v, &e->SMTPPassword), true;
    if (key == "smtp_password_file") return d.Text(v, &e->SMTPPasswordFile), true;
    if (key == "receiver") return d.Text(v, &e->Receiver), true;
    if (key == "cc") return d.Text(v, &e->CC), true;
    return false;
  });
}

bool DecodeRateLimitRule(YamlDecoder& d, const YamlNode* node, RateLimitRule* r) {
  const bool decoded =
      d.Record(node, "config.RateLimitRule", [&](std::string_view key, const YamlNode* v) {
        if (key == "max") return d.Int(v, &r->Max, "int"), true;
        if (key == "period") return d.Text(v, &r->Period), true;
        return false;
      });
  *r = RateLimitRule(r->Max, std::move(r->Period));
  return decoded;
}

void DecodeNotify(YamlDecoder& d, const YamlNode* node, NotifyConfig* n) {
  d.Record(node, "config.NotifyConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "discordWebhookUrls") return DecodeStringList(d, v, &n->DiscordWebhookUrls), true;
    if (key == "discord_webhook_urls_file") return d.Text(v, &n->DiscordWebhookUrlsFile), true;
    if (key == "email") return DecodeEmail(d, v, &n->Email), true;
    if (key == "rate_limits") {
      d.List(
          v, "[]config.RateLimitRule", [n] { n->RateLimits.clear(); },
          [&d, n](const YamlNode* e) {
            RateLimitRule rule;
            if (DecodeRateLimitRule(d, e, &rule)) n->RateLimits.push_back(std::move(rule));
          });
      return true;
    }
    if (key == "always") return d.Bool(v, &n->Always), true;
    return false;
  });
}

void DecodeMetrics(YamlDecoder& d, const YamlNode* node, MetricsConfig* m) {
  d.Record(node, "config.MetricsConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "textfile") return d.Text(v, &m->Textfile), true;
    return false;
  });
}

void DecodeHeartbeat(YamlDecoder& d, const YamlNode* node, HeartbeatConfig* h) {
  d.Record(node, "config.HeartbeatConfig", [&](std::string_view key, const YamlNode* v) {
    if (key == "url") return d.Text(v, &h->Url), true;
    if (key == "url_file") return d.Text(v, &h->UrlFile), true;
    return false;
  });
}

}  // namespace

Result<Config> DecodeConfig(std::string_view bytes) {
  Result<YamlDocument> doc = ComposeYaml(bytes);
  if (!doc) return std::unexpected(doc.error());
  Config config;
  if (doc->root == nullptr) return config;
  YamlDecoder d;
  d.CountDocument();
  d.Record(doc->root, "config.Config", [&](std::string_view key, const YamlNode* v) {
    if (key == "app") return DecodeApp(d, v, &config.App), true;
    if (key == "mysql") return DecodeMySQL(d, v, &config.MySQL), true;
    if (key == "galera") return DecodeGalera(d, v, &config.Galera), true;
    if (key == "replication") return DecodeReplication(d, v, &config.Replication), true;
    if (key == "backup") return DecodeBackup(d, v, &config.Backup), true;
    if (key == "notify") return DecodeNotify(d, v, &config.Notify), true;
    if (key == "metrics") return DecodeMetrics(d, v, &config.Metrics), true;
    if (key == "heartbeat") return DecodeHeartbeat(d, v, &config.Heartbeat), true;
    return false;
  });
  if (Status st = d.Finish(); !st) return std::unexpected(st.error());
  return config;
}

RateLimitRule::RateLimitRule(int64_t max, std::string period)
    : Max(max), Period(std::move(period)) {
  if (Result<int64_t> nanos = ParseDuration(Period)) Window = std::chrono::nanoseconds(*nanos);
}

Result<Config> LoadConfig(const std::string& path) {
  Result<std::string> bytes = ReadFileCapped(path, kMaxConfigBytes);
  if (!bytes) return std::unexpected(bytes.error());
  Result<Config> config = DecodeConfig(*bytes);
  if (!config) return config;
  // The shrink check compares with the last checked day's total, which only the state file keeps
  // across runs and restarts; without it the key would silently do nothing.
  if (config->Backup.MaxShrinkPercent > 0 && config->Backup.StateFile.empty()) {
    return Fail(
        "backup.max_shrink_percent needs backup.state_file, where the last day's total is kept");
  }
  if (config->Backup.KeepVerdict && config->Backup.StateFile.empty()) {
    return Fail("backup.keep_verdict needs backup.state_file, where the verdict is kept");
  }
  return config;
}

}  // namespace backup_monitor
