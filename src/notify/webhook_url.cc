#include "notify/webhook_url.h"

#include <curl/curl.h>

#include <memory>

namespace backup_monitor {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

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

}  // namespace

Result<WebhookUrl> ParseWebhookUrl(std::string_view text) { return ParseUrl(text, nullptr); }

Result<WebhookUrl> ResolveLocation(std::string_view location, const WebhookUrl& base) {
  return ParseUrl(location, &base.url);
}

}  // namespace backup_monitor
