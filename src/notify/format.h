// The texts of alerts and status messages: a Discord title and Markdown description, and an
// e-mail subject and HTML body, composed from the instance name, the local time and the files.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"
#include "find/file_sizes.h"

namespace backup_monitor {

struct NotificationTexts {
  std::string discordTitle;
  std::string discordDesc;
  std::string emailSubject;
  std::string emailBody;
};

// `files` are the found files with the sizes the run read once after its checks.
NotificationTexts FormatAlertMessage(const Config& cfg, const std::vector<FileSize>& files,
                                     const std::vector<std::string>& alertMsgs,
                                     const std::vector<std::string>& smallFiles,
                                     const Clock& clock = SystemClock());
NotificationTexts FormatInfoMessage(const Config& cfg, const std::vector<FileSize>& files,
                                    const Clock& clock = SystemClock());

}  // namespace backup_monitor
