#include "notify/discord.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "base/json_text.h"
#include "base/utf8.h"

namespace backup_monitor {

long DiscordColor(std::string_view level) {
  if (level == "error") return 15158332;  // E74C3C
  if (level == "warn") return 16776960;   // FFFF00
  return 5763719;                         // 57F287
}

size_t DiscordLength(std::string_view text) {
  size_t length = 0;
  while (!text.empty()) {
    const size_t sequence = Utf8SequenceLength(text);
    text.remove_prefix(sequence == 0 ? 1 : sequence);
    ++length;
  }
  return length;
}

std::string FitDiscordDescription(std::string_view title, std::string_view desc) {
  const size_t title_length = DiscordLength(title);
  const size_t room =
      std::min(kDiscordDescriptionLimit,
               kDiscordEmbedTextLimit - std::min(kDiscordEmbedTextLimit, title_length));
  if (DiscordLength(desc) <= room) return std::string(desc);

  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = desc.find('\n', start);
    lines.push_back(desc.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const auto marker = [](size_t left_out) { return fmt::format("\u2026 and {} more", left_out); };
  // Room for the marker at its longest, so that it fits however many lines are left out.
  const size_t entries = static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty(); }));
  const size_t marker_room = DiscordLength(marker(entries));

  // A line too long for the room left is skipped, not the end of the list: the alert's one line
  // of all small files can be longer than the whole embed, and the per-file lines after it are
  // what an operator reads on a phone.
  std::string fitted;
  size_t used = 0;
  size_t left_out = 0;
  for (std::string_view line : lines) {
    const size_t need = DiscordLength(line) + 1;
    if (used + need + marker_room <= room) {
      fitted.append(line).push_back('\n');
      used += need;
    } else if (!line.empty()) {
      ++left_out;
    }
  }
  // Blank lines kept at the end would only stand between the last entry and the marker.
  while (fitted.ends_with("\n\n")) fitted.pop_back();
  return fitted + marker(left_out);
}

std::string DiscordPayload(std::string_view title, std::string_view desc, std::string_view level) {
  std::string body = R"({"content":"","embeds":[{"title":)";
  AppendJsonString(body, title);
  body += R"(,"description":)";
  AppendJsonString(body, FitDiscordDescription(title, desc));
  body += R"(,"color":)";
  body += std::to_string(DiscordColor(level));
  body += "}]}";
  return body;
}

Status SendDiscord(WebhookClient& client, const Config& cfg, std::string_view title,
                   std::string_view desc, std::string_view level) {
  const std::vector<std::string>& urls = cfg.Notify.DiscordWebhookUrls;
  if (urls.empty()) return {};
  try {
    const std::string body = DiscordPayload(title, desc, level);
    for (size_t i = 0; i < urls.size(); ++i) {
      const size_t position = i + 1;  // the operator's name for a webhook: never its URL
      Result<long> status = client.PostJson(urls[i], body);
      if (!status) {
        return Fail(Wrap(fmt::format("discord POST failed for webhook {}", position),
                         std::move(status.error())));
      }
      if (*status >= 400) {
        return Fail(fmt::format("discord webhook {} returned status {}", position, *status));
      }
    }
    return {};
  } catch (const std::exception& e) {
    // Nothing below should throw but allocation; a notification must never end the process.
    return Fail(fmt::format("discord delivery failed: {}", e.what()));
  }
}

Status SendDiscord(const Config& cfg, std::string_view title, std::string_view desc,
                   std::string_view level) {
  // The shared client, and with it libcurl and TLS, exists only once there is something to send.
  if (cfg.Notify.DiscordWebhookUrls.empty()) return {};
  return SendDiscord(WebhookClient::Shared(), cfg, title, desc, level);
}

}  // namespace backup_monitor
