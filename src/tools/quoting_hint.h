// A hint for the most common YAML refusal: a value that begins with * or @ written without quotes,
// as an unquoted cron expression (*/15 * * * *) or descriptor (@daily) is. YAML reads the * as an
// alias and refuses the @; its error names neither the cause nor the cure. Only
// backup-monitor-check gives the hint: the daemon's refusal line stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/yaml_error.h"

namespace backup_monitor {

// The hint line for the YAML `fault` that refused the configuration file whose bytes are `file`:
// "hint: on line 3, YAML reads the unquoted * as an alias; quote the value: schedule: \"*/15 * *
// * *\"". The value is shown for app.schedule's key only: another key's value may be a secret.
// None when the fault has another cause.
std::optional<std::string> QuotingHint(const YamlError& fault, std::string_view file);

}  // namespace backup_monitor
