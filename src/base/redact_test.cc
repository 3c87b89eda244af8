#include "base/redact.h"

#include <gtest/gtest.h>

namespace backup_monitor {
namespace {

TEST(RedactTest, EveryOccurrenceOfEverySecretLongestFirst) {
  struct Case {
    std::string text;
    std::vector<std::string_view> secrets;
    std::string want;
  };
  const Case cases[] = {
      {"no secret here", {"token"}, "no secret here"},
      {"token and token", {"token"}, "[redacted] and [redacted]"},
      // The whole URL goes before the token inside it, so none of the URL is left standing.
      {"post to https://h/api/tok1234 failed",
       {"tok1234", "https://h/api/tok1234"},
       "post to [redacted] failed"},
      {"a secret next to a secret: pwpw",
       {"pw"},
       "a secret next to a secret: [redacted][redacted]"},
      {"empty secrets are ignored", {"", "ignored"}, "empty secrets are [redacted]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactSecrets(c.text, c.secrets), c.want) << c.text;
}

TEST(RedactTest, AnErrorWithoutSecretsKeepsItsCause) {
  const Error clean = RedactSecrets(Wrap("SMTP auth failed", Error("535 no")), {"s3cret"});
  EXPECT_EQ(clean.text(), "SMTP auth failed: 535 no");
  ASSERT_NE(clean.cause(), nullptr);
  EXPECT_EQ(clean.cause()->text(), "535 no");

  const Error leaky = RedactSecrets(Wrap("SMTP auth failed", Error("535 s3cret")), {"s3cret"});
  EXPECT_EQ(leaky.text(), "SMTP auth failed: 535 [redacted]");
  EXPECT_EQ(leaky.cause(), nullptr);  // the cause still held the secret
}

}  // namespace
}  // namespace backup_monitor
