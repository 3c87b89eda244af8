// Secret redaction for error texts. Peers and libraries quote what they were sent (a URL, a proxy
// address, an SMTP exchange) in their messages, and those messages become our error texts and log
// lines; a credential among them is blotted out before the text leaves the module that knows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace backup_monitor {

// What stands in a text where a secret was.
inline constexpr std::string_view kRedacted = "[redacted]";

// `text` with every occurrence of every secret replaced by kRedacted. Longer secrets go first, so
// a whole URL is replaced before the pieces it holds; empty secrets are ignored.
std::string RedactSecrets(std::string text, std::vector<std::string_view> secrets);

// `error` unchanged (its causes still reachable) when its text holds none of `secrets`; else one
// error with the redacted text and no cause, since every cause's text holds the secret too.
Error RedactSecrets(Error error, std::vector<std::string_view> secrets);

}  // namespace backup_monitor
