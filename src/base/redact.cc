#include "base/redact.h"

#include <algorithm>

namespace backup_monitor {

std::string RedactSecrets(std::string text, std::vector<std::string_view> secrets) {
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
  return text;
}

Error RedactSecrets(Error error, std::vector<std::string_view> secrets) {
  std::string clean = RedactSecrets(error.text(), std::move(secrets));
  if (clean == error.text()) return error;
  return Error(std::move(clean));
}

}  // namespace backup_monitor
