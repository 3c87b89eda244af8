// The commands of backup-monitor-check. Each returns the process's exit status.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace backup_monitor {

enum class CheckCommand { kSummary, kRun, kSendTest, kDumpConfig, kStatus, kNagios };

// Loads the configuration as the daemon's start-up does (config/startup.h), listing its keys in
// `keys` when given; on refusal prints the start-up's line on standard error, and a hint for an
// unquoted * or @ below it, and gives nothing.
std::optional<Config> LoadAndCheckConfig(const std::string& path, DecodedKeys* keys = nullptr);

// Loads and checks the configuration, prints a summary, the next `next_count` activations and what
// the daemon would ignore or misread (tools/config_findings.h); status 1 when it found any.
int RunSummary(const std::string& config_path, int next_count);
// Runs one check run now, its lines on standard error. Refuses (status 1) when this process's
// user does not own the configured state file (or its folder, before the file exists). A dry run
// (tools/dry_run.h) touches nothing, so it never refuses.
int RunCheckNow(const std::string& config_path, bool dry_run = false);
// Sends a sample alert (or status message) through every configured channel, bypassing the rate
// limiter, and prints each channel's result.
int RunSendTest(const std::string& config_path, bool alert);
// Prints the standing verdict from the state file in words (tools/verdict_report.h). Status 1
// when the configuration is refused or the state file is there but cannot be read.
int RunStatus(const std::string& config_path);
// Prints the standing verdict as one line of the monitoring plugins' interface and gives its
// status, 0 to 3; writes nothing to standard error, which some agents fold into the output.
int RunNagios(const std::string& config_path);

}  // namespace backup_monitor
