#include "notify/webhook_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace backup_monitor {
namespace {

using SteadyClock = std::chrono::steady_clock;

// 10 pooled handles with up to 10 cached connections each: at most 100 idle connections.
constexpr size_t kMaxIdleHandles = 10;
constexpr long kMaxConnectionsPerHandle = 10;
constexpr long kKeepAliveSeconds = 30;
constexpr int kMaxRedirects = 10;
// TLS 1.2 at least, 1.3 at most.
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
constexpr std::string_view kRedacted = "[redacted]";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// curl_global_init is not thread-safe and must run once; it also initialises OpenSSL, which is
// why it waits for the first notification instead of running at start-up.
CURLcode GlobalInitOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// The upper-case name wins; an empty value counts as unset.
std::string EnvAny(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

struct Environment {
  std::string https_proxy;
  std::string http_proxy;
  std::string no_proxy;
  std::string ca_file;
  std::string ca_dir;
};

Environment ReadEnvironment() {
  Environment env;
  env.https_proxy = EnvAny("HTTPS_PROXY", "https_proxy");
  env.http_proxy = EnvAny("HTTP_PROXY", "http_proxy");
  env.no_proxy = EnvAny("NO_PROXY", "no_proxy");
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  env.ca_file = file ? file : "";
  env.ca_dir = dir ? dir : "";
  return env;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A URL we may send to, and the pieces of it that must never reach an error text.
struct WebhookUrl {
  std::string url;
  std::string scheme;
  std::vector<std::string> secrets;
};

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || raw == nullptr) return "";
  CurlString owned(raw);
  return std::string(raw);
}

// Parses `text` (resolved against `base` when given, as a Location header is) and accepts only
// absolute http and https URLs with a host. libcurl's own URL texts never quote the input.
Result<WebhookUrl> ParseUrl(std::string_view text, const std::string* base) {
  UrlPtr u(curl_url());
  if (!u) return Fail("out of memory");
  const auto invalid = [](CURLUcode rc) {
    return Fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  };
  // A NUL would silently cut the URL short in libcurl's C strings.
  if (text.find('\0') != std::string_view::npos) return invalid(CURLUE_MALFORMED_INPUT);
  if (base != nullptr) {
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0); rc != CURLUE_OK) {
      return invalid(rc);
    }
  }
  const std::string owned(text);
  // The configured URL goes out as written, path and query unchanged; a Location header is
  // taken as browsers take it, with blanks and raw bytes percent-encoded.
  const unsigned int flags =
      base != nullptr ? CURLU_URLENCODE | CURLU_ALLOW_SPACE : CURLU_PATH_AS_IS;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), flags); rc != CURLUE_OK) {
    return invalid(rc);
  }
  WebhookUrl out;
  out.scheme = UrlPart(u.get(), CURLUPART_SCHEME);
  if (out.scheme != "http" && out.scheme != "https") {
    // Not even the scheme is quoted: nothing of a webhook URL but its host reaches a log line.
    return Fail("unsupported URL scheme: only http and https are allowed");
  }
  if (UrlPart(u.get(), CURLUPART_HOST).empty()) return invalid(CURLUE_NO_HOST);
  out.url = UrlPart(u.get(), CURLUPART_URL);
  out.secrets = {owned, out.url};
  if (base != nullptr) out.secrets.push_back(*base);
  const std::string path = UrlPart(u.get(), CURLUPART_PATH);
  if (path.size() > 1) out.secrets.push_back(path);
  // A token is one path segment of a webhook URL; short segments such as "api" are no secret
  // and would only garble ordinary words.
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start >= 6) out.secrets.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER, CURLUPART_PASSWORD}) {
    std::string piece = UrlPart(u.get(), part);
    if (piece.size() >= 2) out.secrets.push_back(std::move(piece));
  }
  return out;
}

// Removes every secret from `text`, longest first, so a whole URL goes before its pieces.
std::string Scrub(std::string text, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + kRedacted.size())) {
      text.replace(pos, secret.size(), kRedacted);
    }
  }
  return text;
}

// One easy handle of the pool with the state its callbacks fill. The address stays fixed while
// the handle lives: libcurl and the TLS contexts of its cached connections point at it.
struct Transfer {
  ~Transfer() { easy.reset(); }  // closes its connections while the callbacks' state still lives

  EasyPtr easy;
  SteadyClock::time_point idle_since;
  char error[CURL_ERROR_SIZE] = {};

  // The answer being received: a new status line starts a new header block.
  long status = 0;
  bool headers_done = false;
  std::string location;

  // Watch on the TLS handshake of a new connection, fed by OpenSSL's info callback.
  std::chrono::nanoseconds tls_limit{};
  bool handshaking = false;
  SteadyClock::time_point handshake_start;
  bool handshake_timed_out = false;
};

int TransferIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void TlsInfoCallback(const SSL* ssl, int where, int /*ret*/) {
  auto* t = static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex()));
  if (t == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !t->handshaking) {
    t->handshaking = true;
    t->handshake_start = SteadyClock::now();
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) t->handshaking = false;
}

CURLcode SslContextCallback(CURL* /*easy*/, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_set_ex_data(ctx, TransferIndex(), user);
  SSL_CTX_set_info_callback(ctx, TlsInfoCallback);
  return CURLE_OK;
}

// libcurl bounds the whole connection set-up, not the TLS handshake alone; this bounds it.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->handshaking && SteadyClock::now() - t->handshake_start > t->tls_limit) {
    t->handshake_timed_out = true;
    return 1;
  }
  return 0;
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

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->status = 0;
    t->headers_done = false;
    t->location.clear();
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      for (size_t i = space + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        t->status = t->status * 10 + (line[i] - '0');
        if (t->status > 999) break;
      }
    }
  } else if (Trim(line).empty()) {
    if (t->status >= 200) t->headers_done = true;
  } else if (StartsWithNoCase(line, "location:")) {
    t->location = Trim(line.substr(9));
  }
  return size * count;
}

}  // namespace

class WebhookClient::Impl {
 public:
  explicit Impl(WebhookClientOptions options) : options_(options) {}

  ~Impl() {
    idle_.clear();  // handles first: they are attached to the share
    share_.reset();
  }

  Result<long> PostJson(std::string_view url, std::string_view body) {
    if (CURLcode rc = GlobalInitOnce(); rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
    if (Status ready = EnsureReady(); !ready) return Fail(ready.error());

    Result<WebhookUrl> target = ParseUrl(url, nullptr);
    if (!target) return Fail(target.error());
    std::vector<std::string> secrets = target->secrets;

    std::unique_ptr<Transfer> transfer = Acquire();
    if (!transfer) return Fail("failed to create an HTTP handle");
    const SteadyClock::time_point deadline =
        SteadyClock::now() + absl::ToChronoNanoseconds(options_.request_timeout);

    Result<long> outcome = [&]() -> Result<long> {
      bool post = true;
      for (int redirects = 0;;) {
        Result<long> status = Perform(*transfer, *target, post, body, deadline);
        if (!status) return status;
        if (!IsRedirect(*status) || transfer->location.empty()) return status;
        if (++redirects == kMaxRedirects) return Fail("stopped after 10 redirects");
        Result<WebhookUrl> next = ParseUrl(transfer->location, &target->url);
        if (!next) return Fail(next.error());
        secrets.insert(secrets.end(), next->secrets.begin(), next->secrets.end());
        // 301, 302 and 303 turn the request into a GET without body; 307 and 308 repeat it.
        if (*status != 307 && *status != 308) post = false;
        target = std::move(next);
      }
    }();
    Release(std::move(transfer));
    if (!outcome) return Fail(Scrub(outcome.error().text(), std::move(secrets)));
    return outcome;
  }

 private:
  Status EnsureReady() {
    std::call_once(ready_once_, [this] {
      env_ = ReadEnvironment();
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      user_agent_ = std::string("libcurl/") + (info && info->version ? info->version : "");
      SharePtr share(curl_share_init());
      if (share) {
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::Lock);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
        curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
      share_ = std::move(share);
      curl_slist* post = curl_slist_append(nullptr, "Content-Type: application/json");
      post = post ? curl_slist_append(post, "Accept:") : nullptr;  // libcurl's */* default
      post = post ? curl_slist_append(post, "Expect:") : nullptr;  // no 100-continue round trip
      post_headers_.reset(post);
      get_headers_.reset(curl_slist_append(nullptr, "Accept:"));
    });
    if (!post_headers_ || !get_headers_) return Fail("out of memory");
    return {};
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks_[LockIndex(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks_[LockIndex(data)].unlock();
  }
  static size_t LockIndex(curl_lock_data data) {
    const auto i = static_cast<size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  std::unique_ptr<Transfer> Acquire() {
    std::vector<std::unique_ptr<Transfer>> expired;
    std::unique_ptr<Transfer> transfer;
    {
      std::lock_guard lock(pool_mu_);
      const SteadyClock::time_point cutoff =
          SteadyClock::now() - absl::ToChronoNanoseconds(options_.idle_connection_timeout);
      // Oldest first: handles idle past the limit hold only connections that may not be reused.
      auto keep = std::stable_partition(idle_.begin(), idle_.end(),
                                        [&](const auto& t) { return t->idle_since < cutoff; });
      expired.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(keep));
      idle_.erase(idle_.begin(), keep);
      if (!idle_.empty()) {
        transfer = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    expired.clear();  // closes their connections outside the lock
    if (!transfer) {
      transfer = std::make_unique<Transfer>();
      transfer->easy.reset(curl_easy_init());
      if (!transfer->easy) return nullptr;
    }
    return transfer;
  }

  void Release(std::unique_ptr<Transfer> transfer) {
    transfer->idle_since = SteadyClock::now();
    std::lock_guard lock(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(transfer));
    // else: destroyed here, its connections closed; the pool is full of fresher ones
  }

  // One request of the chain; fills transfer's status and location.
  Result<long> Perform(Transfer& t, const WebhookUrl& target, bool post, std::string_view body,
                       SteadyClock::time_point deadline) {
    CURL* h = t.easy.get();
    curl_easy_reset(h);  // keeps the handle's cached connections and its share
    t.error[0] = '\0';
    t.status = 0;
    t.headers_done = false;
    t.location.clear();
    t.handshaking = false;
    t.handshake_timed_out = false;
    t.tls_limit = absl::ToChronoNanoseconds(options_.tls_handshake_timeout);

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    const long timeout_ms = std::max<long>(1, remaining.count());
    const std::string& proxy = target.scheme == "https" ? env_.https_proxy : env_.http_proxy;

    curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads: no SIGALRM for DNS time-outs
    if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
    if (!env_.ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, env_.ca_file.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, env_.ca_file.c_str());
    }
    if (!env_.ca_dir.empty()) {
      curl_easy_setopt(h, CURLOPT_CAPATH, env_.ca_dir.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, env_.ca_dir.c_str());
    }
    // Set explicitly, even when empty, so libcurl never reads the environment itself: the
    // variables were read once, and the upper-case names win.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, env_.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ToMillis(options_.connect_timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxConnectionsPerHandle);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN,
                     static_cast<long>(absl::ToInt64Seconds(options_.idle_connection_timeout)));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the body is discarded anyway
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &SslContextCallback);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (post) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, post_headers_.get());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, get_headers_.get());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      return status;
    }
    // The final answer's head arrived and only its body, which we never use, failed to come.
    if (t.headers_done && t.status >= 200) return t.status;
    if (t.handshake_timed_out) return Fail("TLS handshake timed out");
    return Fail(t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(rc)));
  }

  static long ToMillis(absl::Duration d) { return static_cast<long>(absl::ToInt64Milliseconds(d)); }

  const WebhookClientOptions options_;
  std::once_flag ready_once_;
  Environment env_;
  std::string user_agent_;
  SlistPtr post_headers_;
  SlistPtr get_headers_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  SharePtr share_;

  std::mutex pool_mu_;
  std::vector<std::unique_ptr<Transfer>> idle_;  // least recently used first
};

WebhookClient::WebhookClient(WebhookClientOptions options)
    : impl_(std::make_unique<Impl>(options)) {}
WebhookClient::~WebhookClient() = default;

Result<long> WebhookClient::PostJson(std::string_view url, std::string_view body) {
  return impl_->PostJson(url, body);
}

WebhookClient& WebhookClient::Shared() {
  static WebhookClient* client = new WebhookClient();
  return *client;
}

}  // namespace backup_monitor
