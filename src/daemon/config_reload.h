// What SIGHUP does to the running daemon: its configuration file is loaded again, with the secret
// files it names and its schedule, and the scheduler fires checks with it from then on. A run
// under way finishes with the configuration it started with; a configuration that does not load
// is refused with one line, and the daemon goes on with the one it has.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "schedule/scheduler.h"

namespace backup_monitor {

class ConfigReloader {
 public:
  // What a scheduled run does with its configuration: RunCheck, in the daemon.
  using Run = std::function<void(const Config& cfg)>;

  // `config` is the one start-up loaded from `path`.
  ConfigReloader(std::string path, Config config, Run run);

  // The scheduler's job for the configuration in force: each firing runs `run` with it and holds
  // it until that run ends, so that a configuration lives exactly as long as some run uses it.
  Scheduler::Job Job() const;

  // Loads `path` again, as start-up does. When it loads, `scheduler` fires a job for it on its
  // schedule from now on, and the line is "Config reloaded". When it does not, the line is
  // "Failed to reload config: <reason>", with the reason of the start-up refusal it would have
  // been ("open PATH: no such file or directory", "invalid crontab expression: ..."), at severity
  // err under app.log_severities of the configuration in force, and nothing changes.
  void Reload(Scheduler& scheduler);

 private:
  const std::string path_;
  const Run run_;
  // Read and replaced by the reloading thread alone; each job holds its own reference.
  std::shared_ptr<const Config> config_;
};

}  // namespace backup_monitor
