// Webhook and heartbeat URLs, the one place that takes them apart: which texts the webhook client
// may send to, which pieces of a URL (a webhook's token above all) must never reach an error text
// or a log line, the form of a URL that may be shown, and a URL with a suffix on its path.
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

// A URL whose path, query and fragment may hold a token, in a form that may be shown:
// "scheme://host[:port]/***", the user-info dropped. Any scheme libcurl can read is kept. A text
// that is no URL with a host is "***" whole; an empty one stays "" (nothing to hide).
std::string RedactedUrl(std::string_view url);

// `url` with `suffix` appended to its path, before any query or fragment: "https://h/p?x=1" and
// "fail" give "https://h/p/fail?x=1". A path that already ends in a slash gets no second one; a
// URL without a path gets "/" and the suffix. An empty suffix leaves the URL as it is. The URL is
// taken apart by hand, not by libcurl, so that any text gets a result: the path is what lies
// between "scheme://authority" (or the text's start when there is no "://") and the first '?' or
// '#'.
std::string WithPathSuffix(std::string_view url, std::string_view suffix);

}  // namespace backup_monitor
