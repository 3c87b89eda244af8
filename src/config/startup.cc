#include "config/startup.h"

#include "config/secret_files.h"
#include "schedule/crontab.h"

namespace backup_monitor {

Result<Startup> LoadStartup(const std::string& path, DecodedKeys* keys,
                            std::optional<YamlError>* yaml_error) {
  Result<Config> cfg = LoadConfig(path, keys, yaml_error);
  if (!cfg) return Fail(Wrap("Failed to load config", std::move(cfg.error())));
  if (Status secrets = LoadSecretFiles(*cfg); !secrets) {
    return Fail(Wrap("Failed to load config", std::move(secrets.error())));
  }
  Result<Schedule> schedule = ParseCrontab(cfg->App.Schedule);
  if (!schedule) return Fail(Wrap("Crontab parse error", std::move(schedule.error())));
  return Startup{std::move(*cfg), std::move(*schedule)};
}

}  // namespace backup_monitor
