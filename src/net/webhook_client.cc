#include "net/webhook_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/redact.h"
#include "net/webhook_redirects.h"
#include "net/webhook_transfer.h"
#include "net/webhook_url.h"

namespace backup_monitor {
namespace {

using SteadyClock = std::chrono::steady_clock;

// 10 pooled handles with up to 10 cached connections each: at most 100 idle connections.
constexpr size_t kMaxIdleHandles = 10;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct ShareDeleter {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using SharePtr = std::unique_ptr<CURLSH, ShareDeleter>;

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

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

class WebhookClient::Impl {
 public:
  explicit Impl(WebhookClientOptions options) : options_(options) {}

  ~Impl() {
    idle_.clear();  // handles first: they are attached to the share
    share_.reset();
  }

  Result<long> Send(std::string_view url, bool post, std::string_view body, absl::Duration bound) {
    if (CURLcode rc = GlobalInitOnce(); rc != CURLE_OK) return Fail(curl_easy_strerror(rc));
    if (Status ready = EnsureReady(); !ready) return Fail(ready.error());

    Result<WebhookUrl> target = ParseWebhookUrl(url);
    if (!target) return Fail(target.error());
    RedirectChain chain(std::move(*target), post);
    Result<long> outcome = Perform(chain, body, bound);
    if (outcome) return outcome;
    // libcurl's messages may quote a URL of the chain or the proxy setting.
    std::vector<std::string_view> secrets(proxy_secrets_.begin(), proxy_secrets_.end());
    secrets.insert(secrets.end(), chain.secrets().begin(), chain.secrets().end());
    return Fail(RedactSecrets(outcome.error().text(), std::move(secrets)));
  }

  absl::Duration request_timeout() const { return options_.request_timeout; }

 private:
  // Sends the request along its redirect chain on a pooled handle; the status of the final answer.
  Result<long> Perform(RedirectChain& chain, std::string_view body, absl::Duration bound) {
    std::unique_ptr<Transfer> transfer = Acquire();
    if (!transfer) return Fail("failed to create an HTTP handle");
    const SteadyClock::time_point deadline = SteadyClock::now() + absl::ToChronoNanoseconds(bound);
    Result<long> outcome = [&]() -> Result<long> {
      for (;;) {
        Result<long> status =
            transfer->Perform(setup_, chain.target(), chain.post(), body, deadline);
        if (!status) return status;
        Result<bool> followed = chain.Follow(*status, transfer->location());
        if (!followed) return Fail(followed.error());
        if (!*followed) return status;
      }
    }();
    Release(std::move(transfer));
    return outcome;
  }

  // An idle handle of the pool and since when it is idle.
  struct Idle {
    std::unique_ptr<Transfer> transfer;
    SteadyClock::time_point since;
  };

  Status EnsureReady() {
    std::call_once(ready_once_, [this] {
      setup_.connect_timeout = options_.connect_timeout;
      setup_.tls_handshake_timeout = options_.tls_handshake_timeout;
      setup_.idle_connection_timeout = options_.idle_connection_timeout;
      setup_.https_proxy = EnvAny("HTTPS_PROXY", "https_proxy");
      setup_.http_proxy = EnvAny("HTTP_PROXY", "http_proxy");
      setup_.no_proxy = EnvAny("NO_PROXY", "no_proxy");
      proxy_secrets_ = ProxyCredentials(setup_.https_proxy);
      for (std::string& secret : ProxyCredentials(setup_.http_proxy)) {
        proxy_secrets_.push_back(std::move(secret));
      }
      setup_.ca_file = EnvOrEmpty("SSL_CERT_FILE");
      setup_.ca_dir = EnvOrEmpty("SSL_CERT_DIR");
      const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
      setup_.user_agent = std::string("libcurl/") + (info && info->version ? info->version : "");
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
      setup_.share = share_.get();
      setup_.post_headers = post_headers_.get();
      setup_.get_headers = get_headers_.get();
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
    std::vector<Idle> expired;
    std::unique_ptr<Transfer> transfer;
    {
      std::lock_guard lock(pool_mu_);
      const SteadyClock::time_point cutoff =
          SteadyClock::now() - absl::ToChronoNanoseconds(options_.idle_connection_timeout);
      // Oldest first: handles idle past the limit hold only connections that may not be reused.
      auto keep = std::stable_partition(idle_.begin(), idle_.end(),
                                        [&](const Idle& i) { return i.since < cutoff; });
      expired.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(keep));
      idle_.erase(idle_.begin(), keep);
      if (!idle_.empty()) {
        transfer = std::move(idle_.back().transfer);
        idle_.pop_back();
      }
    }
    expired.clear();  // closes their connections outside the lock
    return transfer ? std::move(transfer) : Transfer::Create();
  }

  void Release(std::unique_ptr<Transfer> transfer) {
    if (!transfer->Reusable()) return;  // destroyed here, its connections closed
    const SteadyClock::time_point now = SteadyClock::now();
    std::lock_guard lock(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back({std::move(transfer), now});
    // else: destroyed here, its connections closed; the pool is full of fresher ones
  }

  const WebhookClientOptions options_;
  std::once_flag ready_once_;
  TransferSetup setup_;
  std::vector<std::string> proxy_secrets_;  // of both proxy settings
  SlistPtr post_headers_;
  SlistPtr get_headers_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  SharePtr share_;

  std::mutex pool_mu_;
  std::vector<Idle> idle_;  // least recently used first
};

WebhookClient::WebhookClient(WebhookClientOptions options)
    : impl_(std::make_unique<Impl>(options)) {}
WebhookClient::~WebhookClient() = default;

Result<long> WebhookClient::PostJson(std::string_view url, std::string_view body) {
  return impl_->Send(url, /*post=*/true, body, impl_->request_timeout());
}

Result<long> WebhookClient::Get(std::string_view url, absl::Duration bound) {
  return impl_->Send(url, /*post=*/false, {}, bound);
}

WebhookClient& WebhookClient::Shared() {
  static WebhookClient* client = new WebhookClient();
  return *client;
}

}  // namespace backup_monitor
