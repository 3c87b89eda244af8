// The process's HTTP client for webhook posts and pings, on libcurl. One instance is shared by
// every notification of the process; overlapping check runs use it at the same time.
//
// It keeps idle connections for reuse (at most 100, each for at most 90 seconds), shares DNS
// answers and TLS sessions between its transfers, follows redirects itself (so that their
// rules and their limit are exactly ours), and reads the proxy and trust-store environment once,
// at its first request. libcurl and its TLS library are initialised only then, so a daemon that
// never notifies carries none of it.
#pragma once

#include <memory>
#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"

namespace backup_monitor {

struct WebhookClientOptions {
  absl::Duration connect_timeout = absl::Seconds(30);
  absl::Duration tls_handshake_timeout = absl::Seconds(10);
  // Bounds one request from its start to its final answer, redirects included.
  absl::Duration request_timeout = absl::Seconds(30);
  // How long an idle connection is kept for reuse.
  absl::Duration idle_connection_timeout = absl::Seconds(90);
};

class WebhookClient {
 public:
  explicit WebhookClient(WebhookClientOptions options = {});
  ~WebhookClient();
  WebhookClient(const WebhookClient&) = delete;
  WebhookClient& operator=(const WebhookClient&) = delete;

  // POSTs `body` as application/json to `url` and returns the final status code, the response
  // body unread. Fails when no final response arrives; the error text never holds the URL, its
  // path, query or credentials (at most its host), nor the proxy's credentials. Each request of
  // the chain goes out once: a post that went out unanswered is never sent again, unless an
  // HTTP/2 server turned it away before acting on it (a refused stream, or a GOAWAY below it).
  Result<long> PostJson(std::string_view url, std::string_view body);

  // GETs `url` and returns the final status code, on the same pool, under the same rules and with
  // the same care for secrets as PostJson, but bounded by `bound` from start to final answer
  // instead of the client's request timeout.
  Result<long> Get(std::string_view url, absl::Duration bound);

  // The one client of the process, created at its first use and never destroyed (check runs
  // on detached threads may still be posting when the process ends).
  static WebhookClient& Shared();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace backup_monitor
