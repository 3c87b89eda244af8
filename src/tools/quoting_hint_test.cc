#include "tools/quoting_hint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"

namespace backup_monitor {
namespace {

// The hint for a file as the decoder refuses it; "accepted" when it does not.
std::string HintFor(const std::string& file) {
  std::optional<YamlError> fault;
  Result<Config> cfg = DecodeConfig(file, nullptr, &fault);
  if (cfg) return "accepted";
  if (!fault) return "none";
  return QuotingHint(*fault, file).value_or("none");
}

TEST(QuotingHintTest, PointsAtTheUnquotedValue) {
  struct Case {
    std::string file;
    std::string want;
  };
  const Case cases[] = {
      {"app:\n  instance: db1\n  schedule: */15 * * * *\n",
       "hint: on line 3, YAML reads the unquoted * as an alias; quote the value: schedule: "
       "\"*/15 * * * *\""},
      {"app:\n  schedule: * * * * *   # every minute\n",
       "hint: on line 2, YAML reads the unquoted * as an alias; quote the value: schedule: "
       "\"* * * * *\""},
      {"app:\n  schedule: @daily\n",
       "hint: on line 2, YAML does not allow an unquoted value to begin with @; quote the value: "
       "schedule: \"@daily\""},
      // libyaml names no line for a fault on the first.
      {"app: {schedule: */15 * * * *}\n",
       "hint: on line 1, YAML reads the unquoted * as an alias; quote the value"},
      // Another key's value is never shown: it may be a password.
      {"notify:\n  email:\n    smtp_password: *s3cret*\n",
       "hint: on line 3, YAML reads the unquoted * as an alias; quote the value"},
      {"app:\n  task: @x\n",
       "hint: on line 2, YAML does not allow an unquoted value to begin with @; quote the value"},
      // Other refusals get no hint.
      {"app:\n  schedule: \"*/15 * * * *\"\n  task: [\n", "none"},
      {"app: {instance: [1]}\n", "none"},
      {"app:\n  schedule: '*/15 * * * *'\n", "accepted"},
  };
  for (const Case& c : cases) EXPECT_EQ(HintFor(c.file), c.want) << c.file;
}

TEST(QuotingHintTest, NothingToPointAtGivesNothing) {
  // A fault that names no line the file has, or a line without the indicator, gives nothing.
  EXPECT_EQ(QuotingHint({9, "did not find expected alphabetic or numeric character"}, "a: 1\n"),
            std::nullopt);
  EXPECT_EQ(QuotingHint({1, "found character that cannot start any token"}, "schedule: */5\n"),
            std::nullopt);
}

}  // namespace
}  // namespace backup_monitor
