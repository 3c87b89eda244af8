// One request of the webhook client on one libcurl easy handle, with the state that its callbacks
// fill: the answer's status and Location header, and the watch on a TLS handshake. The client
// pools Transfers between posts; a pooled handle keeps its cached connections for reuse.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "base/error.h"
#include "net/stream_refusal.h"
#include "net/webhook_url.h"

struct ssl_st;

namespace backup_monitor {

// The settings that every request of one client shares: its bounds, the environment it read at
// its first request and the libcurl objects it made then (owned by the client).
struct TransferSetup {
  absl::Duration connect_timeout;
  absl::Duration tls_handshake_timeout;
  absl::Duration idle_connection_timeout;
  std::string https_proxy;  // for https URLs
  std::string http_proxy;   // for http URLs
  std::string no_proxy;
  std::string ca_file;  // empty: the system's trust store
  std::string ca_dir;
  std::string user_agent;
  CURLSH* share = nullptr;  // DNS answers and TLS sessions; may be null
  curl_slist* post_headers = nullptr;
  curl_slist* get_headers = nullptr;
};

class Transfer {
 public:
  using Clock = std::chrono::steady_clock;

  // A transfer with a new easy handle; nullptr when libcurl cannot make one.
  static std::unique_ptr<Transfer> Create();
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sends one request to `target`: the POST of `body`, or a GET without body. Gives the status of
  // the final answer once its head has arrived (its body is never needed), or fails when none
  // arrives by `deadline`. The error text may quote the URL or the proxy: the caller redacts it.
  Result<long> Perform(const TransferSetup& setup, const WebhookUrl& target, bool post,
                       std::string_view body, Clock::time_point deadline);

  // The Location header of the last answer ("" when it had none).
  const std::string& location() const { return location_; }

  // Whether the handle may serve another request (see StreamRefusalWatch).
  bool Reusable() const { return !refusals_.Tainted(); }

 private:
  Transfer() = default;

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t ReadBody(char* buffer, size_t size, size_t count, void* user);
  static int SeekBody(void* user, curl_off_t offset, int origin);
  static int OnDebug(CURL* easy, curl_infotype type, char* data, size_t size, void* user);
  // One attempt of the request set up on the handle, with its body from the start, bounded by
  // `deadline`.
  CURLcode Attempt(Clock::time_point deadline);
  static CURLcode OnSslContext(CURL* easy, void* ssl_ctx, void* user);
  static void OnTlsInfo(const ssl_st* ssl, int where, int ret);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  // ~Transfer closes it first, while the state below, which the TLS contexts of its cached
  // connections point at, still lives.
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char error_[CURL_ERROR_SIZE] = {};

  // The body being sent. libcurl sends a POST again on a new connection when a kept-alive one
  // closed before any answer, although the peer may have acted on the first copy; it needs to
  // rewind the body for that, and a body that went out, or part of it, cannot be rewound. The
  // one exception is a request that an HTTP/2 server refused before acting on it.
  std::string_view body_;
  size_t body_read_ = 0;
  bool rewind_refused_ = false;
  StreamRefusalWatch refusals_;

  // The answer being received: a new status line starts a new header block.
  long status_ = 0;
  bool headers_done_ = false;
  std::string location_;

  // Watch on the TLS handshake of a new connection, fed by OpenSSL's info callback: libcurl
  // bounds the whole connection set-up, not the TLS handshake alone.
  std::chrono::nanoseconds tls_limit_{};
  bool handshaking_ = false;
  Clock::time_point handshake_start_;
  bool handshake_timed_out_ = false;
};

}  // namespace backup_monitor
