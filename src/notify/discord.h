// The Discord webhook channel: one embed posted to every configured webhook, in order.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "net/webhook_client.h"

namespace backup_monitor {

// Posts title and description as one embed, coloured by `level` ("error", "warn", else info).
// Errors name a webhook only by its position, never by its URL.
Status SendDiscord(const Config& cfg, std::string_view title, std::string_view desc,
                   std::string_view level);

// The same through `client` instead of the process's shared one (tests bound it differently).
Status SendDiscord(WebhookClient& client, const Config& cfg, std::string_view title,
                   std::string_view desc, std::string_view level);

// The embed's colour: red for "error", yellow for "warn", green for anything else.
long DiscordColor(std::string_view level);

// Discord refuses, with status 400, an embed whose description is longer than this many
// characters (Unicode code points), or whose texts together (title and description) are longer
// than kDiscordEmbedTextLimit; the alert would be lost.
inline constexpr size_t kDiscordDescriptionLimit = 4096;
inline constexpr size_t kDiscordEmbedTextLimit = 6000;

// The number of characters Discord sees in `text`: its code points, counting each byte that is
// not part of well-formed UTF-8 as one (it is sent as U+FFFD).
size_t DiscordLength(std::string_view text);

// `desc` as Discord takes it beside `title`: unchanged when both fit the limits above. Otherwise
// the whole lines that fit, in order, each line that no longer fits left out, followed by one
// line "… and N more" with the number of non-blank lines left out.
std::string FitDiscordDescription(std::string_view title, std::string_view desc);

// The compact JSON request body:
// {"content":"","embeds":[{"title":..,"description":..,"color":..}]}, with the description fitted
// to Discord's limits.
std::string DiscordPayload(std::string_view title, std::string_view desc, std::string_view level);

}  // namespace backup_monitor
