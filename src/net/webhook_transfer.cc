#include "net/webhook_transfer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace backup_monitor {
namespace {

constexpr long kKeepAliveSeconds = 30;
// How often a request that HTTP/2 servers keep turning away unprocessed goes out again: as
// often as libcurl sends a refused stream again before it gives up.
constexpr int kMaxResends = 5;
// 10 pooled handles with up to 10 cached connections each: at most 100 idle connections.
constexpr long kMaxConnectionsPerHandle = 10;
// TLS 1.2 at least, 1.3 at most.
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);

// Where a TLS context keeps the Transfer whose handshakes it reports.
int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

long ToMillis(absl::Duration d) { return static_cast<long>(absl::ToInt64Milliseconds(d)); }

}  // namespace

std::unique_ptr<Transfer> Transfer::Create() {
  std::unique_ptr<Transfer> t(new Transfer());
  t->easy_.reset(curl_easy_init());
  if (!t->easy_) return nullptr;
  return t;
}

// Closes the handle's connections while the callbacks' state still lives.
Transfer::~Transfer() { easy_.reset(); }

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->status_ = 0;
    t->headers_done_ = false;
    t->location_.clear();
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      for (size_t i = space + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status_ = t->status_ * 10 + (line[i] - '0');
        if (t->status_ > 999) break;
      }
    }
  } else if (Trim(line).empty()) {
    if (t->status_ >= 200) t->headers_done_ = true;
  } else if (StartsWithNoCase(line, "location:")) {
    t->location_ = Trim(line.substr(9));
  }
  return size * count;
}

size_t Transfer::ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, t->body_.size() - t->body_read_);
  std::memcpy(buffer, t->body_.data() + t->body_read_, n);
  t->body_read_ += n;
  return n;
}

int Transfer::SeekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset == 0 && origin == SEEK_SET) {
    // A request the server refused unprocessed was never acted on, and going back to the start
    // before anything was read sends nothing twice.
    const bool refused = t->refusals_.TakeRefusal();
    if (refused || t->body_read_ == 0) {
      t->body_read_ = 0;
      return CURL_SEEKFUNC_OK;
    }
  }
  t->rewind_refused_ = true;
  return CURL_SEEKFUNC_CANTSEEK;
}

int Transfer::OnDebug(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* user) {
  // Only libcurl's own lines: the headers and data it also passes here are never looked at.
  if (type == CURLINFO_TEXT) static_cast<Transfer*>(user)->refusals_.Note({data, size});
  return 0;
}

void Transfer::OnTlsInfo(const SSL* ssl, int where, int /*ret*/) {
  auto* t = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex()));
  if (t == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !t->handshaking_) {
    t->handshaking_ = true;
    t->handshake_start_ = Clock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) t->handshaking_ = false;
}

CURLcode Transfer::OnSslContext(CURL* /*easy*/, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, TransferIndex(), user);
  SSL_CTX_set_info_callback(ctx, &Transfer::OnTlsInfo);
  return CURLE_OK;
}

int Transfer::OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->handshaking_ && Clock::now() - t->handshake_start_ > t->tls_limit_) {
    t->handshake_timed_out_ = true;
    return 1;
  }
  return 0;
}

CURLcode Transfer::Attempt(Clock::time_point deadline) {
  error_[0] = '\0';
  status_ = 0;
  headers_done_ = false;
  location_.clear();
  handshaking_ = false;
  handshake_timed_out_ = false;
  body_read_ = 0;
  rewind_refused_ = false;
  refusals_.StartRequest();
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, std::max<long>(1, remaining.count()));
  return curl_easy_perform(easy_.get());
}

Result<long> Transfer::Perform(const TransferSetup& setup, const WebhookUrl& target, bool post,
                               std::string_view body, Clock::time_point deadline) {
  CURL* h = easy_.get();
  curl_easy_reset(h);  // keeps the handle's cached connections and its share
  body_ = post ? body : std::string_view();
  tls_limit_ = absl::ToChronoNanoseconds(setup.tls_handshake_timeout);

  const std::string& proxy = target.scheme == "https" ? setup.https_proxy : setup.http_proxy;

  curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for DNS time-outs
  if (setup.share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, setup.share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
  if (!setup.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, setup.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, setup.ca_file.c_str());
  }
  if (!setup.ca_dir.empty()) {
    curl_easy_setopt(h, CURLOPT_CAPATH, setup.ca_dir.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, setup.ca_dir.c_str());
  }
  // Set explicitly, even when empty, so libcurl never reads the environment itself: the
  // variables were read once, and the upper-case names win.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, setup.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ToMillis(setup.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxConnectionsPerHandle);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(absl::ToInt64Seconds(setup.idle_connection_timeout)));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the body is discarded anyway
  curl_easy_setopt(h, CURLOPT_USERAGENT, setup.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  // libcurl's own lines tell which requests an HTTP/2 server refused unprocessed; they go
  // nowhere else.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The size up front: Content-Length, never chunked.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::SeekBody);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, setup.post_headers);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, setup.get_headers);
  }

  CURLcode rc = Attempt(deadline);
  // A server that closes the connection with a GOAWAY below the request's stream never acted on
  // it, but libcurl gives such a request up: it goes out again, on a new connection.
  for (int resent = 0; rc != CURLE_OK && status_ == 0 && refusals_.GoneAwayBelowStream() &&
                       resent < kMaxResends && Clock::now() < deadline;
       ++resent) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    rc = Attempt(deadline);
  }
  // libcurl may keep a note of a refusal past a failed transfer.
  if (rc != CURLE_OK) refusals_.Taint();
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  // The final answer's head arrived and only its body, which we never use, failed to come.
  if (headers_done_ && status_ >= 200) return status_;
  if (handshake_timed_out_) return Fail("TLS handshake timed out");
  // The post went out and the connection closed without a byte of answer: libcurl's text for
  // that on a new connection, where it would not have tried again either.
  if (rc == CURLE_SEND_FAIL_REWIND && rewind_refused_) return Fail("Empty reply from server");
  return Fail(error_[0] != '\0' ? std::string(error_) : std::string(curl_easy_strerror(rc)));
}

}  // namespace backup_monitor
