#include "notify/discord.h"

#include <fmt/format.h>

#include <exception>

#include "base/json_text.h"

namespace backup_monitor {

long DiscordColor(std::string_view level) {
  if (level == "error") return 15158332;  // E74C3C
  if (level == "warn") return 16776960;   // FFFF00
  return 5763719;                         // 57F287
}

std::string DiscordPayload(std::string_view title, std::string_view desc, std::string_view level) {
  std::string body = R"({"content":"","embeds":[{"title":)";
  AppendJsonString(body, title);
  body += R"(,"description":)";
  AppendJsonString(body, desc);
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
