#include "net/webhook_url.h"

#include <curl/curl.h>
#include <fmt/format.h>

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> ProxyCredentials(std::string_view proxy) {
  if (const size_t scheme_end = proxy.find("://"); scheme_end != std::string_view::npos) {
    proxy.remove_prefix(scheme_end + 3);
  }
  // Up to the last "@" of the whole setting, not of the host part alone: a password with a raw
  // "/" or "@" in it is still one, whatever a URL parser would make of it.
  const size_t at = proxy.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view user_info = proxy.substr(0, at);
  const size_t colon = user_info.find(':');
  const std::string_view user = user_info.substr(0, colon);
  const std::string_view password =
      colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1);
  std::vector<std::string> out;
  for (std::string_view piece : {user_info, user, password}) {
    for (std::string form : {std::string(piece), PercentDecoded(piece)}) {
      if (form.size() >= 2) out.push_back(std::move(form));
    }
  }
  return out;
}

std::string RedactedUrl(std::string_view url) {
  constexpr std::string_view kHidden = "***";
  if (url.empty()) return "";
  UrlPtr u(curl_url());
  const std::string owned(url);
  // Any scheme libcurl can read, supported or not: only what may be shown is decided here. A
  // NUL would cut the text short in libcurl's C string.
  if (!u || url.find('\0') != std::string_view::npos ||
      curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::string(kHidden);
  }
  // libcurl gives no scheme, host or port as an empty text: "" here means there is none.
  const std::string scheme = UrlPart(u.get(), CURLUPART_SCHEME);
  const std::string host = UrlPart(u.get(), CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return std::string(kHidden);
  const std::string port = UrlPart(u.get(), CURLUPART_PORT);
  return fmt::format("{}://{}{}/{}", scheme, host, port.empty() ? "" : ":" + port, kHidden);
}

std::string WithPathSuffix(std::string_view url, std::string_view suffix) {
  if (suffix.empty()) return std::string(url);
  // The path starts after "scheme://authority" and ends at the query or the fragment.
  const size_t scheme_end = url.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t path_end = url.find_first_of("?#", authority);
  if (path_end == std::string_view::npos) path_end = url.size();
  const std::string_view head = url.substr(0, path_end);
  const size_t path_start = head.find('/', authority);
  const bool ends_with_slash = path_start != std::string_view::npos && head.ends_with('/');
  return fmt::format("{}{}{}{}", head, ends_with_slash ? "" : "/", suffix, url.substr(path_end));
}

Result<WebhookUrl> ParseWebhookUrl(std::string_view text) { return ParseUrl(text, nullptr); }

Result<WebhookUrl> ResolveLocation(std::string_view location, const WebhookUrl& base) {
  return ParseUrl(location, &base.url);
}

}  // namespace backup_monitor
