// The e-mail channel: one HTML message over SMTP with implicit TLS and AUTH PLAIN.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace backup_monitor {

// Sends one message; success also when e-mail is switched off (host or sender empty).
// No error text ever holds the password.
Status SendEmail(const Config& cfg, std::string_view subject, std::string_view body);

}  // namespace backup_monitor
