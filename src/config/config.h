// The configuration record and its loader. A record is filled once, at start-up or at a reload,
// from one YAML file and only read afterwards, by every module, without a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/decoded_keys.h"
#include "config/yaml_error.h"

namespace backup_monitor {

struct AppConfig {
  std::string Instance;
  std::string Task;
  std::string Schedule;
  // Sends failed checks and failed deliveries to syslog at severity err and skipped paths at
  // warning (config/settings.h: LineSeverity); without it every line goes out at info.
  bool LogSeverities = false;
};

// Accepted and stored; read by no part of the daemon.
struct MySQLConfig {
  std::string Host;
  std::string Socket;
  std::string User;
  std::string Password;
  std::string Database;
  std::string Charset;
  std::string Collation;
};

struct GaleraConfig {
  std::string ClusterSize;
};

struct ReplicationConfig {
  std::string LagThreshold;
};

struct BackupConfig {
  std::vector<std::string> Folders;
  std::string GlobPattern;
  int64_t MinFileCount = 0;
  int64_t MinFileSizeBytes = 0;
  std::string StateFile;
  int64_t DeadlineHour = 0;
  int64_t StableRuns = 0;
  // Opt-in checks beyond count and size. VerifyContent reads each file to its end (compressed
  // streams, tar and pg_dump custom archives, plain SQL dumps: content/formats.h); MaxShrinkPercent
  // alerts when today's total is more than that many percent below the last checked day's, and
  // needs StateFile, where that total is kept. Not positive: off.
  bool VerifyContent = false;
  int64_t MaxShrinkPercent = 0;
  // Bounds of the content check (content/verify_file.h: VerifyLimits, filled by
  // config/settings.h: VerifyMemoryBytes and VerifyMaxRatio). Memory a compressed stream may
  // ask for, in MiB (zstd --long and xz -e with large dictionaries need more than the default 128),
  // and how many times its own size a file may decode to (default 1000). Not positive: default.
  int64_t VerifyMemoryMiB = 0;
  int64_t VerifyMaxRatio = 0;
  // Keeps the day's verdict in the state file (monitor/check_table.h: KeepsVerdict), for the
  // reports and backup-monitor-check --status and --nagios; needs StateFile.
  bool KeepVerdict = false;
};

struct EmailConfig {
  std::string Host;
  std::string Port;
  std::string SenderEmail;
  std::string SMTPPassword;
  std::string Receiver;
  std::string CC;
  // A file holding the password instead (a systemd credential, say); read at start-up into
  // SMTPPassword by LoadSecretFiles.
  std::string SMTPPasswordFile{};
};

struct RateLimitRule {
  RateLimitRule() = default;
  // Reads `period` as a duration once, when the rule is made.
  RateLimitRule(int64_t max, std::string period);

  int64_t Max = 0;
  std::string Period;
  // Period as a duration; none when it does not read as one, and the limiter then ignores the
  // rule without a message.
  std::optional<std::chrono::nanoseconds> Window;
};

struct NotifyConfig {
  std::vector<std::string> DiscordWebhookUrls;
  EmailConfig Email;
  std::vector<RateLimitRule> RateLimits;
  bool Always = false;
  // A file of further URLs, one a line; read at start-up by LoadSecretFiles and appended to
  // DiscordWebhookUrls.
  std::string DiscordWebhookUrlsFile{};
};

// The fleet's metrics: where the Prometheus text file for node_exporter's textfile collector goes.
// Empty: no metrics are kept or written.
struct MetricsConfig {
  std::string Textfile;
};

// Opt-in dead-man's-switch pings around each run. The URL holds the check's token: a secret.
struct HeartbeatConfig {
  std::string Url;
  // A file that holds the URL instead; read once at start-up, its URL replaces `Url`.
  std::string UrlFile{};
};

struct Config {
  AppConfig App;
  MySQLConfig MySQL;
  GaleraConfig Galera;
  ReplicationConfig Replication;
  BackupConfig Backup;
  NotifyConfig Notify;
  MetricsConfig Metrics;
  HeartbeatConfig Heartbeat;
};

// A configuration file is a few kilobytes; anything this large is the wrong file (a device, a
// log), and reading it whole would only exhaust memory.
inline constexpr size_t kMaxConfigBytes = 16 << 20;

// Reads the YAML file at `path` into a fresh record. The error is that of reading
// ("open PATH: no such file or directory") or of decoding ("yaml: ...") unchanged. Lists the
// file's keys in `keys` when given (keys the record does not have are skipped all the same).
// When the error is a fault in the file's YAML itself, also sets `yaml_error` when given to that
// fault, whose Text() the error's text is; leaves it alone otherwise.
Result<Config> LoadConfig(const std::string& path, DecodedKeys* keys = nullptr,
                          std::optional<YamlError>* yaml_error = nullptr);

// Decodes a whole configuration file's bytes, as LoadConfig does after reading them. Any bytes
// give a record or one error, in bounded time and memory.
Result<Config> DecodeConfig(std::string_view bytes, DecodedKeys* keys = nullptr,
                            std::optional<YamlError>* yaml_error = nullptr);

}  // namespace backup_monitor
