// The e-mail channel: one HTML message over SMTP with implicit TLS and AUTH PLAIN.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "net/tls_connection.h"

namespace backup_monitor {

// Sends one message; success also when e-mail is switched off (host or sender empty).
// No error text ever holds the password.
Status SendEmail(const Config& cfg, std::string_view subject, std::string_view body);

// Bounds of one SendEmail call. A limit that fires fails its step with that step's failure text.
struct EmailLimits {
  std::chrono::milliseconds dial{std::chrono::seconds(30)};   // name lookup, connect, TLS handshake
  std::chrono::milliseconds reply{std::chrono::seconds(60)};  // each reply, and each write
  std::chrono::milliseconds total{std::chrono::minutes(5)};   // the whole call
  std::chrono::milliseconds close_notify{std::chrono::seconds(5)};  // the TLS close-notify
};

struct EmailOptions {
  EmailLimits limits;
  // The TLS client context to use; nullptr for the process's shared one.
  SSL_CTX* tls_context = nullptr;
  // The name lookup of the server; empty for getaddrinfo.
  AddressLookup lookup = nullptr;
};

// SendEmail with explicit limits and TLS context, for callers (tests) that need other ones.
Status SendEmailWith(const Config& cfg, std::string_view subject, std::string_view body,
                     const EmailOptions& options);

}  // namespace backup_monitor
