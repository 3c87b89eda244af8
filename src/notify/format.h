// The texts of alerts and status messages: a Discord title and Markdown description, and an
// e-mail subject and HTML body, composed from the instance name, the local time and the files.
#pragma once

#include <string>
#include <string_view>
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

// The alert message of the content check: kFaultyFilesHeading, then "- ENTRY" for each entry
// ("PATH (REASON)"), all on one line, as the log and the e-mail show it.
inline constexpr std::string_view kFaultyFilesHeading = "Incomplete or corrupt files:";
std::string FaultyFilesMessage(const std::vector<std::string>& entries);

// `files` are the found files with the sizes the run read once after its checks. `smallFiles`
// and `faultyFiles` are the entries of the size and content checks' messages among `alertMsgs`:
// the Discord description lists the faulty files one to a line under that message's heading, so
// that the lines that fit the embed name files.
NotificationTexts FormatAlertMessage(const Config& cfg, const std::vector<FileSize>& files,
                                     const std::vector<std::string>& alertMsgs,
                                     const std::vector<std::string>& smallFiles,
                                     const std::vector<std::string>& faultyFiles,
                                     const Clock& clock = SystemClock());
NotificationTexts FormatInfoMessage(const Config& cfg, const std::vector<FileSize>& files,
                                    const Clock& clock = SystemClock());

}  // namespace backup_monitor
