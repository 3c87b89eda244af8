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

// One reason of an alert: its text, as the log, the e-mail and the state file show it, and the
// text the Discord description shows where that differs. A reason that lists many files shows
// them one to a line there, so that the lines that fit the embed name files.
struct AlertReason {
  // Implicit, so that a list of texts is a list of reasons.
  AlertReason(std::string text) : text(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  AlertReason(const char* text) : text(text) {}             // NOLINT(google-explicit-constructor)
  AlertReason(std::string text, std::string discord)
      : text(std::move(text)), discord(std::move(discord)) {}

  const std::string& DiscordText() const { return discord.empty() ? text : discord; }

  std::string text;
  std::string discord;  // empty: the same as `text`
};

// `files` are the found files with the sizes the run read once after its checks. `smallFiles`
// are the entries the alert lists under its small files.
NotificationTexts FormatAlertMessage(const Config& cfg, const std::vector<FileSize>& files,
                                     const std::vector<AlertReason>& reasons,
                                     const std::vector<std::string>& smallFiles,
                                     const Clock& clock = SystemClock());
NotificationTexts FormatInfoMessage(const Config& cfg, const std::vector<FileSize>& files,
                                    const Clock& clock = SystemClock());

}  // namespace backup_monitor
