#include "config/config.h"

#include "base/file_reader.h"
#include "config/yaml_decode.h"
#include "config/yaml_node.h"
#include "schedule/duration.h"

namespace backup_monitor {
namespace {

void DecodeStringList(YamlDecoder& d, const YamlNode* node, std::vector<std::string>* out) {
  d.List(
      node, "[]string", [out] { out->clear(); },
      [&d, out](const YamlNode* e) {
        std::string s;
        if (d.Text(e, &s)) out->push_back(std::move(s));
      });
}

void DecodeApp(YamlDecoder& d, const YamlNode* node, AppConfig* app) {
  d.Record(node, "config.AppConfig",
           {
               {"instance", [&](const YamlNode* v) { d.Text(v, &app->Instance); }},
               {"task", [&](const YamlNode* v) { d.Text(v, &app->Task); }},
               {"schedule", [&](const YamlNode* v) { d.Text(v, &app->Schedule); }},
               {"log_severities", [&](const YamlNode* v) { d.Bool(v, &app->LogSeverities); }},
           });
}

void DecodeMySQL(YamlDecoder& d, const YamlNode* node, MySQLConfig* m) {
  d.Record(node, "config.MySQLConfig",
           {
               {"host", [&](const YamlNode* v) { d.Text(v, &m->Host); }},
               {"socket", [&](const YamlNode* v) { d.Text(v, &m->Socket); }},
               {"user", [&](const YamlNode* v) { d.Text(v, &m->User); }},
               {"password", [&](const YamlNode* v) { d.Text(v, &m->Password); }},
               {"database", [&](const YamlNode* v) { d.Text(v, &m->Database); }},
               {"charset", [&](const YamlNode* v) { d.Text(v, &m->Charset); }},
               {"collation", [&](const YamlNode* v) { d.Text(v, &m->Collation); }},
           });
}

void DecodeGalera(YamlDecoder& d, const YamlNode* node, GaleraConfig* g) {
  d.Record(node, "config.GaleraConfig",
           {
               {"cluster_size", [&](const YamlNode* v) { d.Text(v, &g->ClusterSize); }},
           });
}

void DecodeReplication(YamlDecoder& d, const YamlNode* node, ReplicationConfig* r) {
  d.Record(node, "config.ReplicationConfig",
           {
               {"lag_threshold", [&](const YamlNode* v) { d.Text(v, &r->LagThreshold); }},
           });
}

void DecodeBackup(YamlDecoder& d, const YamlNode* node, BackupConfig* b) {
  d.Record(
      node, "config.BackupConfig",
      {
          {"folders", [&](const YamlNode* v) { DecodeStringList(d, v, &b->Folders); }},
          {"glob_pattern", [&](const YamlNode* v) { d.Text(v, &b->GlobPattern); }},
          {"min_file_count", [&](const YamlNode* v) { d.Int(v, &b->MinFileCount, "int"); }},
          {"min_file_size_bytes",
           [&](const YamlNode* v) { d.Int(v, &b->MinFileSizeBytes, "int64"); }},
          {"state_file", [&](const YamlNode* v) { d.Text(v, &b->StateFile); }},
          {"deadline_hour", [&](const YamlNode* v) { d.Int(v, &b->DeadlineHour, "int"); }},
          {"stable_runs", [&](const YamlNode* v) { d.Int(v, &b->StableRuns, "int"); }},
          {"verify_content", [&](const YamlNode* v) { d.Bool(v, &b->VerifyContent); }},
          {"max_shrink_percent", [&](const YamlNode* v) { d.Int(v, &b->MaxShrinkPercent, "int"); }},
          {"keep_verdict", [&](const YamlNode* v) { d.Bool(v, &b->KeepVerdict); }},
          {"verify_memory_mib", [&](const YamlNode* v) { d.Int(v, &b->VerifyMemoryMiB, "int"); }},
          {"verify_max_ratio", [&](const YamlNode* v) { d.Int(v, &b->VerifyMaxRatio, "int"); }},
      });
}

void DecodeEmail(YamlDecoder& d, const YamlNode* node, EmailConfig* e) {
  d.Record(node, "config.EmailConfig",
           {
               {"host", [&](const YamlNode* v) { d.Text(v, &e->Host); }},
               {"port", [&](const YamlNode* v) { d.Text(v, &e->Port); }},
               {"sender_email", [&](const YamlNode* v) { d.Text(v, &e->SenderEmail); }},
               {"smtp_password", [&](const YamlNode* v) { d.Text(v, &e->SMTPPassword); }},
               {"smtp_password_file", [&](const YamlNode* v) { d.Text(v, &e->SMTPPasswordFile); }},
               {"receiver", [&](const YamlNode* v) { d.Text(v, &e->Receiver); }},
               {"cc", [&](const YamlNode* v) { d.Text(v, &e->CC); }},
           });
}

bool DecodeRateLimitRule(YamlDecoder& d, const YamlNode* node, RateLimitRule* r) {
  const bool decoded = d.Record(node, "config.RateLimitRule",
                                {
                                    {"max", [&](const YamlNode* v) { d.Int(v, &r->Max, "int"); }},
                                    {"period", [&](const YamlNode* v) { d.Text(v, &r->Period); }},
                                });
  *r = RateLimitRule(r->Max, std::move(r->Period));
  return decoded;
}

void DecodeNotify(YamlDecoder& d, const YamlNode* node, NotifyConfig* n) {
  d.Record(node, "config.NotifyConfig",
           {
               {"discordWebhookUrls",
                [&](const YamlNode* v) { DecodeStringList(d, v, &n->DiscordWebhookUrls); }},
               {"discord_webhook_urls_file",
                [&](const YamlNode* v) { d.Text(v, &n->DiscordWebhookUrlsFile); }},
               {"email", [&](const YamlNode* v) { DecodeEmail(d, v, &n->Email); }},
               {"rate_limits",
                [&](const YamlNode* v) {
                  d.List(
                      v, "[]config.RateLimitRule", [n] { n->RateLimits.clear(); },
                      [&d, n](const YamlNode* e) {
                        RateLimitRule rule;
                        if (DecodeRateLimitRule(d, e, &rule)) {
                          n->RateLimits.push_back(std::move(rule));
                        }
                      });
                }},
               {"always", [&](const YamlNode* v) { d.Bool(v, &n->Always); }},
           });
}

void DecodeMetrics(YamlDecoder& d, const YamlNode* node, MetricsConfig* m) {
  d.Record(node, "config.MetricsConfig",
           {
               {"textfile", [&](const YamlNode* v) { d.Text(v, &m->Textfile); }},
           });
}

void DecodeHeartbeat(YamlDecoder& d, const YamlNode* node, HeartbeatConfig* h) {
  d.Record(node, "config.HeartbeatConfig",
           {
               {"url", [&](const YamlNode* v) { d.Text(v, &h->Url); }},
               {"url_file", [&](const YamlNode* v) { d.Text(v, &h->UrlFile); }},
           });
}

}  // namespace

Result<Config> DecodeConfig(std::string_view bytes, DecodedKeys* keys,
                            std::optional<YamlError>* yaml_error) {
  std::expected<YamlDocument, YamlError> doc = ComposeYaml(bytes);
  if (!doc) {
    if (yaml_error != nullptr) *yaml_error = doc.error();
    return Fail(doc.error().Text());
  }
  Config config;
  if (doc->root == nullptr) return config;
  YamlDecoder d;
  d.ListKeysIn(keys);
  d.CountDocument();
  d.Record(
      doc->root, "config.Config",
      {
          {"app", [&](const YamlNode* v) { DecodeApp(d, v, &config.App); }},
          {"mysql", [&](const YamlNode* v) { DecodeMySQL(d, v, &config.MySQL); }},
          {"galera", [&](const YamlNode* v) { DecodeGalera(d, v, &config.Galera); }},
          {"replication", [&](const YamlNode* v) { DecodeReplication(d, v, &config.Replication); }},
          {"backup", [&](const YamlNode* v) { DecodeBackup(d, v, &config.Backup); }},
          {"notify", [&](const YamlNode* v) { DecodeNotify(d, v, &config.Notify); }},
          {"metrics", [&](const YamlNode* v) { DecodeMetrics(d, v, &config.Metrics); }},
          {"heartbeat", [&](const YamlNode* v) { DecodeHeartbeat(d, v, &config.Heartbeat); }},
      });
  if (Status st = d.Finish(); !st) return std::unexpected(st.error());
  return config;
}

RateLimitRule::RateLimitRule(int64_t max, std::string period)
    : Max(max), Period(std::move(period)) {
  if (Result<int64_t> nanos = ParseDuration(Period)) Window = std::chrono::nanoseconds(*nanos);
}

Result<Config> LoadConfig(const std::string& path, DecodedKeys* keys,
                          std::optional<YamlError>* yaml_error) {
  Result<std::string> bytes = ReadFileCapped(path, kMaxConfigBytes);
  if (!bytes) return std::unexpected(bytes.error());
  Result<Config> config = DecodeConfig(*bytes, keys, yaml_error);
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
