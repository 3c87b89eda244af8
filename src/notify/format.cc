#include "notify/format.h"

#include <fmt/format.h>

#include "absl/strings/str_join.h"
#include "base/log.h"
#include "notify/format_parts.h"

namespace backup_monitor {

const std::string_view kAlertBodyLayout = R"(
<!DOCTYPE html>
<html>
<head>
    <style>
        body {
            font-family: Arial, sans-serif;
            max-width: 800px;
            margin: 0 auto;
            padding: 20px;
            background-color: #f5f5f5;
        }
        .container {
            background-color: white;
            padding: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .header {
            background-color: #ff4444;
            color: white;
            padding: 15px;
            border-radius: 4px;
            margin-bottom: 20px;
        }
        .section {
            margin-bottom: 20px;
        }
        .section-title {
            color: #333;
            font-size: 16px;
            margin-bottom: 10px;
        }
        .error {
            color: #ff4444;
            font-weight: bold;
        }
        .file-list {
            margin-left: 20px;
        }
        .file-item {
            margin-bottom: 5px;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="header">
            <h1>Backup Monitor Alert</h1>
        </div>
        <div class="section">
            <div class="section-title">Instance</div>
            <p>%s</p>
        </div>
        <div class="section">
            <div class="section-title">Timestamp</div>
            <p>%s</p>
        </div>
        <div class="section">
            <div class="section-title">Errors</div>
            <div class="error">
                %s
            </div>
        </div>
        <div class="section">
            <div class="section-title">Small Files</div>
            <div class="file-list">
                %s
            </div>
        </div>
        <div class="section">
            <div class="section-title">Files</div>
            <div class="file-list">
                %s
            </div>
        </div>
    </div>
</body>
</html>)";

const std::string_view kInfoBodyLayout = R"(
<!DOCTYPE html>
<html>
<head>
    <style>
        body {
            font-family: Arial, sans-serif;
            max-width: 800px;
            margin: 0 auto;
            padding: 20px;
            background-color: #f5f5f5;
        }
        .container {
            background-color: white;
            padding: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .header {
            background-color: #4CAF50;
            color: white;
            padding: 15px;
            border-radius: 4px;
            margin-bottom: 20px;
        }
        .section {
            margin-bottom: 20px;
        }
        .section-title {
            color: #333;
            font-size: 16px;
            margin-bottom: 10px;
        }
        .success {
            color: #4CAF50;
            font-weight: bold;
        }
        .file-list {
            margin-left: 20px;
        }
        .file-item {
            margin-bottom: 5px;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="header">
            <h1>Backup Monitor Status</h1>
        </div>
        <div class="section">
            <div class="section-title">Instance</div>
            <p>%s</p>
        </div>
        <div class="section">
            <div class="section-title">Timestamp</div>
            <p>%s</p>
        </div>
        <div class="section">
            <div class="section-title">Status</div>
            <div class="success">
                OK
            </div>
        </div>
        <div class="section">
            <div class="section-title">File Count</div>
            <p>%d</p>
        </div>
        <div class="section">
            <div class="section-title">Files</div>
            <div class="file-list">
                %s
            </div>
        </div>
    </div>
</body>
</html>)";

namespace {

// One timestamp per message, so the description and the body always agree.
std::string TimestampText(const Clock& clock) {
  const absl::CivilSecond t = clock.LocalNow();
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year(), t.month(), t.day(),
                     t.hour(), t.minute(), t.second());
}

// The reasons one to a line, each in its Discord form.
std::string DiscordErrors(const std::vector<AlertReason>& reasons) {
  std::string out;
  for (const AlertReason& reason : reasons) {
    if (!out.empty()) out += '\n';
    out += reason.DiscordText();
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      // A file name may hold line breaks. As references they read the same in the mail client,
      // and the data on the wire carries no line end but the layout's own.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string formatFileList(const std::vector<FileSize>& files) {
  if (files.empty()) return "No files found";
  std::string out;
  for (const FileSize& file : files) {
    if (file.bytes) {
      out += fmt::format("- {} ({} bytes)<br>\n", HtmlEscape(file.path), *file.bytes);
    } else {
      out += fmt::format("- {} (error: {})<br>\n", HtmlEscape(file.path),
                         HtmlEscape(file.bytes.error().text()));
    }
  }
  return out;
}

std::string joinOrEmpty(const std::vector<std::string>& items, std::string_view sep,
                        std::string_view emptyMsg, bool escape_items) {
  if (items.empty()) return std::string(emptyMsg);
  Logf("[{}] {}", absl::StrJoin(items, " "), sep);
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(escape_items ? HtmlEscape(items[i]) : items[i]);
  }
  return out;
}

std::string FillLayout(std::string_view layout, const std::vector<std::string_view>& values) {
  std::string out;
  size_t next = 0;
  size_t pos = 0;
  while (pos < layout.size()) {
    const size_t mark = layout.find('%', pos);
    if (mark == std::string_view::npos || mark + 1 >= layout.size()) break;
    const char verb = layout[mark + 1];
    if ((verb != 's' && verb != 'd') || next >= values.size()) {
      out.append(layout.substr(pos, mark + 1 - pos));
      pos = mark + 1;
      continue;
    }
    out.append(layout.substr(pos, mark - pos)).append(values[next++]);
    pos = mark + 2;
  }
  out.append(layout.substr(pos));
  return out;
}

NotificationTexts FormatAlertMessage(const Config& cfg, const std::vector<FileSize>& files,
                                     const std::vector<AlertReason>& reasons,
                                     const std::vector<std::string>& smallFiles,
                                     const Clock& clock) {
  const std::string& instance = cfg.App.Instance;
  const std::string timestamp = TimestampText(clock);
  NotificationTexts texts;
  texts.discordTitle = "\U0001F6A8 Backup Monitor Alert - " + instance;
  texts.discordDesc =
      fmt::format("**Instance:** {}\n**Timestamp:** {}\n\n**Errors:**\n{}\n\n**Small Files:**\n{}",
                  instance, timestamp, DiscordErrors(reasons), absl::StrJoin(smallFiles, "\n"));
  texts.emailSubject = "[ALERT] Backup Monitor - " + instance;
  // Alert messages and small-file texts carry file names, which whoever can write into a backup
  // folder chooses: escape them like the file listing, so a name cannot inject markup.
  std::vector<std::string> texts_of_reasons;
  texts_of_reasons.reserve(reasons.size());
  for (const AlertReason& reason : reasons) texts_of_reasons.push_back(reason.text);
  const std::string errors = joinOrEmpty(texts_of_reasons, "<br>", "No errors found", true);
  const std::string small = joinOrEmpty(smallFiles, "<br>", "No small files found", true);
  const std::string listing = formatFileList(files);
  texts.emailBody = FillLayout(kAlertBodyLayout, {instance, timestamp, errors, small, listing});
  return texts;
}

NotificationTexts FormatInfoMessage(const Config& cfg, const std::vector<FileSize>& files,
                                    const Clock& clock) {
  const std::string& instance = cfg.App.Instance;
  const std::string timestamp = TimestampText(clock);
  std::string discord_files;
  if (files.empty()) {
    discord_files = "No files found";
  } else {
    for (const FileSize& file : files) {
      if (file.bytes) {
        discord_files += fmt::format("- {} ({} bytes)\n", file.path, *file.bytes);
      } else {
        discord_files += fmt::format("- {} (error: {})\n", file.path, file.bytes.error().text());
      }
    }
  }
  const std::string count = std::to_string(files.size());
  NotificationTexts texts;
  texts.discordTitle = "\u2705 Backup Monitor Status - " + instance;
  texts.discordDesc = fmt::format(
      "**Instance:** {}\n**Timestamp:** {}\n\n**Status:** OK\n**File Count:** {}\n\n**Files:**\n{}",
      instance, timestamp, count, discord_files);
  texts.emailSubject = "[OK] Backup Monitor - " + instance;
  const std::string listing = formatFileList(files);
  texts.emailBody = FillLayout(kInfoBodyLayout, {instance, timestamp, count, listing});
  return texts;
}

}  // namespace backup_monitor
