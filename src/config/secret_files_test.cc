#include "config/secret_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace backup_monitor {
namespace {

using Strings = std::vector<std::string>;

TEST(SecretFilesTest, ValueLosesOneTrailingLineBreakOnly) {
  const struct {
    const char* content;
    const char* value;
  } cases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {" s3 cret \n", " s3 cret "},
      {"", ""},
      {"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSecretValue(c.content), c.value) << c.content;
}

TEST(SecretFilesTest, ListSkipsBlankAndCommentLines) {
  EXPECT_EQ(ParseSecretList("https://a/1\n\n  # old one\n# https://b/2\n\t https://c/3 \r\n"
                            "   \nhttps://d/4"),
            (Strings{"https://a/1", "https://c/3", "https://d/4"}));
  EXPECT_EQ(ParseSecretList(""), Strings{});
  EXPECT_EQ(ParseSecretList("\n\n#\n"), Strings{});
}

class SecretFileLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_F(SecretFileLoadTest, FilesFillTheirFields) {
  Config cfg;
  cfg.Notify.DiscordWebhookUrls = {"https://inline/1"};
  cfg.Notify.Email.SMTPPassword = "inline";
  cfg.Notify.Email.SMTPPasswordFile = Write("password", "from-file\n", 0600);
  cfg.Notify.DiscordWebhookUrlsFile =
      Write("urls", "# fleet\nhttps://file/2\nhttps://file/3\n", 0640);
  ASSERT_TRUE(LoadSecretFiles(cfg));
  EXPECT_EQ(cfg.Notify.Email.SMTPPassword, "from-file");
  EXPECT_EQ(cfg.Notify.DiscordWebhookUrls,
            (Strings{"https://inline/1", "https://file/2", "https://file/3"}));
}

TEST_F(SecretFileLoadTest, WithoutFileKeysNothingChanges) {
  Config cfg;
  cfg.Notify.Email.SMTPPassword = "inline";
  ASSERT_TRUE(LoadSecretFiles(cfg));
  EXPECT_EQ(cfg.Notify.Email.SMTPPassword, "inline");
  EXPECT_EQ(cfg.Notify.DiscordWebhookUrls, Strings{});
}

TEST_F(SecretFileLoadTest, RefusesFilesOthersMayReadOrThatAreNotThere) {
  const std::string open = Write("open", "s3cret-value\n", 0644);
  const std::string writable = Write("writable", "s3cret-value\n", 0602);
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    bool password;  // which key names it
    std::string error;
  } cases[] = {
      {open, true,
       "notify.email.smtp_password_file: " + open +
           " is readable by others (mode 0644); chmod o-rwx it"},
      {writable, false,
       "notify.discord_webhook_urls_file: " + writable +
           " is readable by others (mode 0602); chmod o-rwx it"},
      {dir_ + "/missing", true,
       "notify.email.smtp_password_file: open " + dir_ + "/missing: no such file or directory"},
      {fifo, false, "notify.discord_webhook_urls_file: " + fifo + " is not a regular file"},
      {dir_, true, "notify.email.smtp_password_file: " + dir_ + " is not a regular file"},
  };
  for (const auto& c : cases) {
    Config cfg;
    (c.password ? cfg.Notify.Email.SMTPPasswordFile : cfg.Notify.DiscordWebhookUrlsFile) = c.path;
    const Status loaded = LoadSecretFiles(cfg);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().text(), c.error);
    EXPECT_EQ(cfg.Notify.Email.SMTPPassword, "");
    EXPECT_EQ(cfg.Notify.DiscordWebhookUrls, Strings{});
  }
}

}  // namespace
}  // namespace backup_monitor
