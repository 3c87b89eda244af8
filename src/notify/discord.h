// The Discord webhook channel: one embed posted to every configured webhook, in order.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace backup_monitor {

// Posts title and description as one embed, coloured by `level` ("error", "warn", else info).
// Errors name a webhook only by its position, never by its URL.
Status SendDiscord(const Config& cfg, std::string_view title, std::string_view desc,
                   std::string_view level);

}  // namespace backup_monitor
