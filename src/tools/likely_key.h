// The known key that an unknown one most likely stands for, for "did you mean ...?".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace backup_monitor {

// The candidate that `unknown` most likely misspells: compared on their letters and digits only,
// without regard to case (so discord_webhook_urls and "Discord Webhook Urls" find
// discordWebhookUrls), the nearest within a few slips (a character added, dropped or changed, or
// two neighbours swapped): one slip for every four characters, and at least one. The first
// candidate wins a tie. None when no candidate is that near.
std::optional<std::string> LikelyKey(std::string_view unknown,
                                     std::span<const std::string> candidates);

}  // namespace backup_monitor
