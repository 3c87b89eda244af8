// Webhook URLs as the webhook client takes them: which texts it may send to, and which pieces of
// a URL (a webhook's token above all) must never reach an error text or a log line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace backup_monitor {

// An absolute http or https URL with a host, and the texts an error must not show.
struct WebhookUrl {
  std::string url;     // as it goes out: path and query exactly as configured
  std::string scheme;  // "http" or "https"
  std::vector<std::string> secrets;
};

// Parses a configured webhook URL. The error text never quotes the input, not even its scheme.
Result<WebhookUrl> ParseWebhookUrl(std::string_view text);

// Resolves a Location header against the URL that answered with it, as browsers do (blanks and
// raw bytes percent-encoded). The secrets include `base.url` itself, not the rest of its own.
Result<WebhookUrl> ResolveLocation(std::string_view location, const WebhookUrl& base);

// The credentials in a proxy setting ("scheme://user:password@host:port", the scheme optional),
// in every form an error text may quote them: the user-info whole, and user and password each as
// written and percent-decoded. Pieces shorter than two characters are left out: blotting out
// every "a" of a text would garble it and hide nothing. Empty when the setting has no user-info.
std::vector<std::string> ProxyCredentials(std::string_view proxy);

}  // namespace backup_monitor
