#include "net/webhook_redirects.h"

namespace backup_monitor {
namespace {

constexpr int kMaxRedirects = 10;

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

RedirectChain::RedirectChain(WebhookUrl first, bool post)
    : target_(std::move(first)), post_(post), secrets_(target_.secrets) {}

Result<bool> RedirectChain::Follow(long status, std::string_view location) {
  if (!IsRedirect(status) || location.empty()) return false;
  if (++redirects_ == kMaxRedirects) return Fail("stopped after 10 redirects");
  Result<WebhookUrl> next = ResolveLocation(location, target_);
  if (!next) return Fail(next.error());
  secrets_.insert(secrets_.end(), next->secrets.begin(), next->secrets.end());
  // 301, 302 and 303 turn the request into a GET without body; 307 and 308 repeat it.
  if (status != 307 && status != 308) post_ = false;
  target_ = std::move(*next);
  return true;
}

}  // namespace backup_monitor
