// What both programs do with a configuration path before they do anything else: load the file,
// read the secret files it names, and parse the schedule. The daemon refuses to start, and
// backup-monitor-check refuses the configuration, with the same line for the same fault.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "config/yaml_error.h"
#include "schedule/schedule.h"

namespace backup_monitor {

struct Startup {
  Config config;
  // The parsed app.schedule, for the daemon's scheduler.
  Schedule schedule;
};

// The configuration at `path` with its secrets, and its schedule. The error is the whole line
// the operator reads: "Failed to load config: <reason>" for the file or a secret file, and
// "Crontab parse error: <reason>" for the schedule, each with the reason as its cause. Lists the
// file's keys in `keys` when given (config/decoded_keys.h), and sets `yaml_error` when given to the
// fault in the file's YAML when that is the reason (config/config.h: LoadConfig).
Result<Startup> LoadStartup(const std::string& path, DecodedKeys* keys = nullptr,
                            std::optional<YamlError>* yaml_error = nullptr);

}  // namespace backup_monitor
