// The Discord webhook channel: one embed posted to every configured webhook, in order.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "notify/webhook_client.h"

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

// The compact JSON request body: {"content":"","embeds":[{"title":..,"description":..,"color":..}]}
std::string DiscordPayload(std::string_view title, std::string_view desc, std::string_view level);

}  // namespace backup_monitor
