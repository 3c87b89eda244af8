// What backup-monitor-check finds in a configuration that the daemon accepts but would ignore, or
// read other than it looks: keys it skips, values it cannot use, a schedule that never fires, no
// channel to alert through. The daemon itself says nothing about any of these: an unknown key is
// skipped, a rate limit it cannot read is ignored.
#pragma once

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "config/config.h"
#include "config/decoded_keys.h"

namespace backup_monitor {

struct Finding {
  // Where in the file, counted from 1; 0 for the file as a whole.
  int line = 0;
  std::string text;
};

// The findings in `cfg` as decoded (its secret files read) from a file with `keys`, in the order
// of their lines, those about the whole file last. `now` is when the schedule's next activation is
// searched from. Never holds a secret: neither a password nor a webhook URL is read here.
std::vector<Finding> FindConfigProblems(const Config& cfg, const DecodedKeys& keys, absl::Time now);

// "PATH:LINE: TEXT", or "PATH: TEXT" for a finding about the whole file.
std::string FormatFinding(const std::string& config_path, const Finding& finding);

}  // namespace backup_monitor
