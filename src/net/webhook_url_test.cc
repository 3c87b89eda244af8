#include "net/webhook_url.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

TEST(WebhookUrlTest, RedactedUrlKeepsOnlySchemeHostAndPort) {
  const struct {
    std::string url;
    const char* want;
  } cases[] = {
      {"", ""},
      {"https://discord.com/api/webhooks/42/tok", "https://discord.com/***"},
      {"https://user:pw@h:8443/t?k=v#f", "https://h:8443/***"},
      {"https://[::1]:8080/x?t=1", "https://[::1]:8080/***"},
      {"https://h", "https://h/***"},
      {"https://h:/x", "https://h/***"},
      {"HTTPS://H/x", "https://H/***"},
      {"ftp://h/x", "ftp://h/***"},
      // libcurl reads a third slash as the authority's start: the first segment is the host.
      {"https:///h/tok", "https://h/***"},
      // No URL with a host: hidden whole, the scheme too.
      {"h/p", "***"},
      {"https:///", "***"},
      {"file:///etc/tok", "***"},
      {"https://h:99999/tok", "***"},
      {"https://exa mple/tok", "***"},
      {"not a url", "***"},
      {std::string("https://h/\0tok", 14), "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.url), c.want) << c.url;
}

TEST(WebhookUrlTest, WithPathSuffixAppendsToThePathBeforeQueryAndFragment) {
  const struct {
    const char* url;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"https://h/p?x=1", "fail", "https://h/p/fail?x=1"},
      {"https://u:p@h:8443/a/b#f?q", "start", "https://u:p@h:8443/a/b/start#f?q"},
      {"https://h/p?x=1", "", "https://h/p?x=1"},
      // A slash already there is not doubled; a URL without a path gets one.
      {"https://h/p/", "fail", "https://h/p/fail"},
      {"https://h//", "fail", "https://h//fail"},
      {"https://h", "fail", "https://h/fail"},
      {"https://h?q=/x#f", "fail", "https://h/fail?q=/x#f"},
      {"https://", "fail", "https:///fail"},
      // Without a scheme the whole text up to a query or fragment is the path.
      {"h", "fail", "h/fail"},
      {"h/p/", "fail", "h/p/fail"},
      {"/", "fail", "/fail"},
      {"?q", "fail", "/fail?q"},
      {"", "fail", "/fail"},
      {"not a url", "fail", "not a url/fail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithPathSuffix(c.url, c.suffix), c.want) << c.url << " + " << c.suffix;
  }
}

}  // namespace
}  // namespace backup_monitor
