// The texts of alerts and status messages: a Discord title and Markdown description, and an
// e-mail subject and HTML body, composed from the instance name, the local time and the files.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "config/config.h"

namespace backup_monitor {

struct NotificationTexts {
  std::string discordTitle;
  std::string discordDesc;
  std::string emailSubject;
  std::string emailBody;
};

NotificationTexts FormatAlertMessage(const Config& cfg, const std::vector<std::string>& files,
                                     const std::vector<std::string>& alertMsgs,
                                     const std::vector<std::string>& smallFiles,
                                     const Clock& clock = SystemClock());
NotificationTexts FormatInfoMessage(const Config& cfg, const std::vector<std::string>& files,
                                    const Clock& clock = SystemClock());

}  // namespace backup_monitor
