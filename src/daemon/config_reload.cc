#include "daemon/config_reload.h"

#include <utility>

#include "base/log.h"
#include "config/settings.h"
#include "config/startup.h"

namespace backup_monitor {

ConfigReloader::ConfigReloader(std::string path, Config config, Run run)
    : path_(std::move(path)),
      run_(std::move(run)),
      config_(std::make_shared<const Config>(std::move(config))) {}

Scheduler::Job ConfigReloader::Job() const {
  return [run = run_, config = config_] { run(*config); };
}

void ConfigReloader::Reload(Scheduler& scheduler) {
  Result<Startup> loaded = LoadStartup(path_);
  if (!loaded) {
    // The start-up line names its step ("Failed to load config", "Crontab parse error"); the
    // reason under it is what the operator has to fix.
    const Error& refusal = loaded.error();
    const Error& reason = refusal.cause() != nullptr ? *refusal.cause() : refusal;
    LogLine("Failed to reload config: " + reason.text(), LineSeverity(*config_, Severity::kErr));
    return;
  }
  config_ = std::make_shared<const Config>(std::move(loaded->config));
  scheduler.Replace(std::move(loaded->schedule), Job());
  LogLine("Config reloaded");
}

}  // namespace backup_monitor
