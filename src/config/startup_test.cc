#include "config/startup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::TempDir;
using testing::WriteText;

// Each step's fault gives its own line, with the step's fault kept as the cause.
TEST(StartupTest, EachStepRefusesWithItsLine) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string yaml;  // empty: no file at all
    std::string line;
    std::string cause;
  };
  const std::string missing_secret = dir / "missing";
  const std::vector<Case> cases = {
      {"no file", "",
       "Failed to load config: open " + (dir / "no file.yaml") + ": no such file or directory",
       "open " + (dir / "no file.yaml") + ": no such file or directory"},
      {"secret file", "notify:\n  email:\n    smtp_password_file: " + missing_secret + "\n",
       "Failed to load config: notify.email.smtp_password_file: open " + missing_secret +
           ": no such file or directory",
       "notify.email.smtp_password_file: open " + missing_secret + ": no such file or directory"},
      {"schedule", "app:\n  schedule: \"61 * * * *\"\n", "", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (c.name + ".yaml");
    if (!c.yaml.empty()) WriteText(path, c.yaml);
    const Result<Startup> loaded = LoadStartup(path);
    ASSERT_FALSE(loaded) << c.name;
    ASSERT_NE(loaded.error().cause(), nullptr) << c.name;
    if (c.name == "schedule") {
      // The parser's own text, whatever it says, follows the line's head.
      EXPECT_EQ(loaded.error().text(), "Crontab parse error: " + loaded.error().cause()->text());
      continue;
    }
    EXPECT_EQ(loaded.error().text(), c.line) << c.name;
    EXPECT_EQ(loaded.error().cause()->text(), c.cause) << c.name;
  }
}

// Only a fault in the file's YAML comes back as a value beside the line; every other refusal,
// a reading error among them, leaves it unset.
TEST(StartupTest, GivesTheYamlFaultOnlyForAYamlRefusal) {
  TempDir dir;
  const std::string missing_secret = dir / "missing";
  struct Case {
    std::string name;
    std::string yaml;  // empty: no file at all
    size_t line;       // of the YAML fault; 0: none expected
  };
  const std::vector<Case> cases = {
      {"yaml", "app:\n  instance: db1\n  schedule: */15 * * * *\n", 3},
      {"no file", "", 0},
      {"decoding", "app: {instance: [1]}\n", 0},
      {"secret file", "notify:\n  email:\n    smtp_password_file: " + missing_secret + "\n", 0},
      {"schedule", "app:\n  schedule: \"61 * * * *\"\n", 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir / (c.name + ".yaml");
    if (!c.yaml.empty()) WriteText(path, c.yaml);
    std::optional<YamlError> fault;
    const Result<Startup> loaded = LoadStartup(path, nullptr, &fault);
    ASSERT_FALSE(loaded) << c.name;
    ASSERT_EQ(fault.has_value(), c.line != 0) << c.name;
    if (!fault) continue;
    EXPECT_EQ(fault->line, c.line);
    EXPECT_EQ(loaded.error().text(), "Failed to load config: " + fault->Text());
  }
}

TEST(StartupTest, GivesTheConfigurationWithItsSecretsAndSchedule) {
  TempDir dir;
  WriteText(dir / "password", "s3cret\n");
  ::chmod((dir / "password").c_str(), 0600);
  WriteText(dir / "c.yaml",
            "app:\n  instance: db1\n  schedule: \"*/5 * * * *\"\n"
            "notify:\n  email:\n    smtp_password_file: " +
                (dir / "password") + "\n");
  const Result<Startup> loaded = LoadStartup(dir / "c.yaml");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->config.App.Instance, "db1");
  EXPECT_EQ(loaded->config.Notify.Email.SMTPPassword, "s3cret");
}

}  // namespace
}  // namespace backup_monitor
