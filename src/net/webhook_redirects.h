// The redirect rules of one webhook post (or GET). libcurl's own redirect following is off: these
// rules and their limit are ours, and each hop is one request of the webhook client.
//
//   301, 302, 303 with a Location: a GET without body goes there (the POST becomes a GET)
//   307, 308 with a Location:      the POST is repeated there, same body, same Content-Type
//                                  (a GET stays a GET on every redirect)
//   a redirect without a Location: the final answer
//   the tenth redirect in a row:   not followed; the post fails with "stopped after 10 redirects"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/webhook_url.h"

namespace backup_monitor {

class RedirectChain {
 public:
  // The chain of a request to `first`: the POST when `post`, else a GET without body.
  explicit RedirectChain(WebhookUrl first, bool post = true);

  // Where the next request goes, and whether it is the POST (else a GET without body).
  const WebhookUrl& target() const { return target_; }
  bool post() const { return post_; }

  // Takes the answer to the request at target(): true when it is a redirect to follow (target()
  // and post() then name the next request), false when it is the final answer. Fails at the
  // redirect limit and on a Location that is no usable URL.
  Result<bool> Follow(long status, std::string_view location);

  // The secrets of every URL of the chain so far, for the error texts of the whole post.
  const std::vector<std::string>& secrets() const { return secrets_; }

 private:
  WebhookUrl target_;
  bool post_ = true;
  int redirects_ = 0;
  std::vector<std::string> secrets_;
};

}  // namespace backup_monitor
