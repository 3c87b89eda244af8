#include "notify/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/captured_log.h"
#include "base/testing/fake_clock.h"
#include "notify/format_parts.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bodies as an operator's mail client receives them, written out independently of the
// production layout: $0.. are the values in order.
constexpr std::string_view kAlertGolden = R"(
<!DOCTYPE html>
<html>
<head>
    <style>
        body {
            font-family: Arial, sans-serif;
            max-width: 800px;
            margin: 0 auto;
            padding: 20px;
            background-color: #f5f5f5;
        }
        .container {
            background-color: white;
            padding: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .header {
            background-color: #ff4444;
            color: white;
            padding: 15px;
            border-radius: 4px;
            margin-bottom: 20px;
        }
        .section {
            margin-bottom: 20px;
        }
        .section-title {
            color: #333;
            font-size: 16px;
            margin-bottom: 10px;
        }
        .error {
            color: #ff4444;
            font-weight: bold;
        }
        .file-list {
            margin-left: 20px;
        }
        .file-item {
            margin-bottom: 5px;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="header">
            <h1>Backup Monitor Alert</h1>
        </div>
        <div class="section">
            <div class="section-title">Instance</div>
            <p>$0</p>
        </div>
        <div class="section">
            <div class="section-title">Timestamp</div>
            <p>$1</p>
        </div>
        <div class="section">
            <div class="section-title">Errors</div>
            <div class="error">
                $2
            </div>
        </div>
        <div class="section">
            <div class="section-title">Small Files</div>
            <div class="file-list">
                $3
            </div>
        </div>
        <div class="section">
            <div class="section-title">Files</div>
            <div class="file-list">
                $4
            </div>
        </div>
    </div>
</body>
</html>)";

constexpr std::string_view kStatusGolden = R"(
<!DOCTYPE html>
<html>
<head>
    <style>
        body {
            font-family: Arial, sans-serif;
            max-width: 800px;
            margin: 0 auto;
            padding: 20px;
            background-color: #f5f5f5;
        }
        .container {
            background-color: white;
            padding: 20px;
            border-radius: 8px;
            box-shadow: 0 2px 4px rgba(0,0,0,0.1);
        }
        .header {
            background-color: #4CAF50;
            color: white;
            padding: 15px;
            border-radius: 4px;
            margin-bottom: 20px;
        }
        .section {
            margin-bottom: 20px;
        }
        .section-title {
            color: #333;
            font-size: 16px;
            margin-bottom: 10px;
        }
        .success {
            color: #4CAF50;
            font-weight: bold;
        }
        .file-list {
            margin-left: 20px;
        }
        .file-item {
            margin-bottom: 5px;
        }
    </style>
</head>
<body>
    <div class="container">
        <div class="header">
            <h1>Backup Monitor Status</h1>
        </div>
        <div class="section">
            <div class="section-title">Instance</div>
            <p>$0</p>
        </div>
        <div class="section">
            <div class="section-title">Timestamp</div>
            <p>$1</p>
        </div>
        <div class="section">
            <div class="section-title">Status</div>
            <div class="success">
                OK
            </div>
        </div>
        <div class="section">
            <div class="section-title">File Count</div>
            <p>$2</p>
        </div>
        <div class="section">
            <div class="section-title">Files</div>
            <div class="file-list">
                $3
            </div>
        </div>
    </div>
</body>
</html>)";

// Replaces $0..$9 with `values`; the goldens hold no other dollar sign.
std::string Substitute(std::string_view golden, const std::vector<std::string_view>& values) {
  std::string out;
  for (size_t i = 0; i < golden.size(); ++i) {
    if (golden[i] == '$' && i + 1 < golden.size()) {
      out.append(values.at(golden[++i] - '0'));
    } else {
      out.push_back(golden[i]);
    }
  }
  return out;
}

std::string AlertBody(std::string_view instance, std::string_view ts, std::string_view errors,
                      std::string_view small, std::string_view listing) {
  return Substitute(kAlertGolden, {instance, ts, errors, small, listing});
}
std::string StatusBody(std::string_view instance, std::string_view ts, std::string_view count,
                       std::string_view listing) {
  return Substitute(kStatusGolden, {instance, ts, count, listing});
}

bool IsAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

TEST(FormatLayoutTest, BodiesHaveTheirFixedSizeAndAreAscii) {
  EXPECT_EQ(kAlertBodyLayout.size(), 1918u);
  EXPECT_EQ(kInfoBodyLayout.size(), 1870u);
  EXPECT_TRUE(IsAscii(kAlertBodyLayout));
  EXPECT_TRUE(IsAscii(kInfoBodyLayout));
}

TEST(FormatLayoutTest, FillLayoutInsertsValuesUnchangedAndInOrder) {
  // A value that itself looks like a placeholder is not filled again.
  EXPECT_EQ(FillLayout("a %s b %d c %s", {"%s", "7", "100%"}), "a %s b 7 c 100%");
}

TEST(HtmlEscapeTest, EscapesMarkupAndLineBreaksInOnePass) {
  EXPECT_EQ(HtmlEscape(R"(a&b'c<d>e"f&amp;)"), "a&amp;b&#39;c&lt;d&gt;e&#34;f&amp;amp;");
  EXPECT_EQ(HtmlEscape("plain /b/ü.sql %s\t"), "plain /b/ü.sql %s\t");
  EXPECT_EQ(HtmlEscape("a\rb\nc\r\n&#13;"), "a&#13;b&#10;c&#13;&#10;&amp;#13;");
}

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("format_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cfg_.App.Instance = "db1";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string MakeFile(const std::string& name, size_t size) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << std::string(size, 'x');
    return path;
  }

  fs::path dir_;
  Config cfg_;
  // 07:07:03 UTC is 09:07:03 in the process's zone (UTC+2): the timestamp must be local time.
  FakeClock clock_{absl::FromCivil(absl::CivilSecond(2025, 3, 5, 7, 7, 3), absl::UTCTimeZone()),
                   absl::FixedTimeZone(2 * 3600)};
};

TEST_F(FormatTest, AlertWithMessagesAndSmallFiles) {
  const std::string a = MakeFile("a.sql", 5);
  const std::string gone = (dir_ / "gone.sql").string();
  fs::create_symlink(a, dir_ / "link.sql");
  const std::string link = (dir_ / "link.sql").string();
  CapturedLog log;
  const NotificationTexts t =
      FormatAlertMessage(cfg_, ReadFileSizes({a, gone, link}),
                         {"Found 3 files, expected at least 4", "2 files are too small"},
                         {a + " (5 bytes)", link + " (5 bytes)"}, clock_);

  EXPECT_EQ(t.discordTitle, "\U0001F6A8 Backup Monitor Alert - db1");
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n"
            "Found 3 files, expected at least 4\n2 files are too small\n\n**Small Files:**\n" +
                a + " (5 bytes)\n" + link + " (5 bytes)");
  EXPECT_EQ(t.emailSubject, "[ALERT] Backup Monitor - db1");
  EXPECT_EQ(t.emailBody,
            AlertBody("db1", "2025-03-05 09:07:03",
                      "Found 3 files, expected at least 4<br>2 files are too small",
                      a + " (5 bytes)<br>" + link + " (5 bytes)",
                      "- " + a + " (5 bytes)<br>\n- " + gone + " (error: stat " + gone +
                          ": no such file or directory)<br>\n- " + link + " (5 bytes)<br>\n"));
  EXPECT_THAT(log.Messages(),
              ElementsAre("[Found 3 files, expected at least 4 2 files are too small] <br>",
                          "[" + a + " (5 bytes) " + link + " (5 bytes)] <br>"));
}

TEST_F(FormatTest, AlertWithEmptyListsShowsTheirPlaceholdersAndLogsNothingForThem) {
  struct Case {
    std::vector<AlertReason> alertMsgs;
    std::vector<std::string> smallFiles;
    std::string desc, errors, small;
    std::vector<std::string> logged;
  };
  const std::string head = "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n";
  const Case cases[] = {
      {{"Found 0 files, expected at least 1"},
       {},
       head + "Found 0 files, expected at least 1\n\n**Small Files:**\n",
       "Found 0 files, expected at least 1",
       "No small files found",
       {"[Found 0 files, expected at least 1] <br>"}},
      {{},
       {"/b/x.sql (5 bytes)"},
       head + "\n\n**Small Files:**\n/b/x.sql (5 bytes)",
       "No errors found",
       "/b/x.sql (5 bytes)",
       {"[/b/x.sql (5 bytes)] <br>"}},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    const NotificationTexts t = FormatAlertMessage(cfg_, {}, c.alertMsgs, c.smallFiles, clock_);
    EXPECT_EQ(t.discordDesc, c.desc);
    EXPECT_EQ(t.emailBody,
              AlertBody("db1", "2025-03-05 09:07:03", c.errors, c.small, "No files found"));
    EXPECT_EQ(log.Messages(), c.logged);
  }
}

// A reason with a Discord text of its own (the content check's list of faulty files, a line for
// each there) shows that in Discord and its one-line text in the mail and the log.
TEST_F(FormatTest, AReasonsDiscordTextGoesToDiscordAndItsTextToTheMailAndTheLog) {
  const std::string message =
      "Incomplete or corrupt files:- /b/a.sql.gz (gzip: unexpected end of stream)- /b/x- "
      "y.sql (MySQL dump: no end)";
  const std::string discord =
      "Incomplete or corrupt files:\n"
      "- /b/a.sql.gz (gzip: unexpected end of stream)\n"
      "- /b/x- y.sql (MySQL dump: no end)";
  CapturedLog log;
  const NotificationTexts t = FormatAlertMessage(
      cfg_, {}, {"Only 1 backup files found, expected at least 2 files", {message, discord}}, {},
      clock_);
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n"
            "Only 1 backup files found, expected at least 2 files\n"
            "Incomplete or corrupt files:\n"
            "- /b/a.sql.gz (gzip: unexpected end of stream)\n"
            "- /b/x- y.sql (MySQL dump: no end)\n\n**Small Files:**\n");
  EXPECT_EQ(t.emailBody,
            AlertBody("db1", "2025-03-05 09:07:03",
                      "Only 1 backup files found, expected at least 2 files<br>" + message,
                      "No small files found", "No files found"));
  EXPECT_THAT(log.Messages(), ElementsAre("[Only 1 backup files found, expected at least 2 files " +
                                          message + "] <br>"));
}

TEST_F(FormatTest, FileNamesCannotInjectMarkupIntoTheAlertBody) {
  const std::string evil = MakeFile("<img src=x onerror=alert(1)>.sql", 3);
  const std::string escaped = (dir_ / "&lt;img src=x onerror=alert(1)&gt;.sql").string();
  CapturedLog log;
  const NotificationTexts t = FormatAlertMessage(
      cfg_, ReadFileSizes({evil}), {"File too small: " + evil}, {evil + " (3 bytes)"}, clock_);

  EXPECT_EQ(t.emailBody, AlertBody("db1", "2025-03-05 09:07:03", "File too small: " + escaped,
                                   escaped + " (3 bytes)", "- " + escaped + " (3 bytes)<br>\n"));
  // Only the HTML is escaped: Markdown and the log keep the name as it is on disk.
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n"
            "File too small: " +
                evil + "\n\n**Small Files:**\n" + evil + " (3 bytes)");
  EXPECT_THAT(log.Messages(),
              ElementsAre("[File too small: " + evil + "] <br>", "[" + evil + " (3 bytes)] <br>"));
}

TEST_F(FormatTest, LineBreaksFromFileNamesBecomeCharacterReferencesInTheBody) {
  const std::string evil = MakeFile("x\r.\r\nMAIL FROM:<a@b>", 3);
  const std::string gone = (dir_ / "gone\n.sql").string();
  const std::string escaped = (dir_ / "x&#13;.&#13;&#10;MAIL FROM:&lt;a@b&gt;").string();
  const std::string gone_escaped = (dir_ / "gone&#10;.sql").string();
  CapturedLog log;
  const NotificationTexts t =
      FormatAlertMessage(cfg_, ReadFileSizes({evil, gone}), {"File too small: " + evil},
                         {evil + " (3 bytes)"}, clock_);

  EXPECT_EQ(
      t.emailBody,
      AlertBody("db1", "2025-03-05 09:07:03", "File too small: " + escaped, escaped + " (3 bytes)",
                "- " + escaped + " (3 bytes)<br>\n- " + gone_escaped + " (error: stat " +
                    gone_escaped + ": no such file or directory)<br>\n"));
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n"
            "File too small: " +
                evil + "\n\n**Small Files:**\n" + evil + " (3 bytes)");
  EXPECT_THAT(log.Messages(),
              ElementsAre("[File too small: " + evil + "] <br>", "[" + evil + " (3 bytes)] <br>"));
}

TEST_F(FormatTest, SpecialCharactersAreEscapedOnlyInTheHtmlListing) {
  const std::string odd = MakeFile(R"(Tom & Jerry's "<db>".sql)", 12);
  const std::string escaped = (dir_ / "Tom &amp; Jerry&#39;s &#34;&lt;db&gt;&#34;.sql").string();
  const NotificationTexts t = FormatInfoMessage(cfg_, ReadFileSizes({odd}), clock_);
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n**Status:** OK\n"
            "**File Count:** 1\n\n**Files:**\n- " +
                odd + " (12 bytes)\n");
  EXPECT_EQ(t.emailBody,
            StatusBody("db1", "2025-03-05 09:07:03", "1", "- " + escaped + " (12 bytes)<br>\n"));
}

TEST_F(FormatTest, StatusListsEachFileWithItsCurrentSizeOrError) {
  const std::string a = MakeFile("a.sql", 0);
  const std::string b = MakeFile("b.sql", 2048);
  const std::string gone = (dir_ / "x.sql").string();
  CapturedLog log;
  const NotificationTexts t = FormatInfoMessage(cfg_, ReadFileSizes({a, gone, b}), clock_);
  EXPECT_EQ(t.discordTitle, "\u2705 Backup Monitor Status - db1");
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n"
            "**Status:** OK\n**File Count:** 3\n\n**Files:**\n- " +
                a + " (0 bytes)\n- " + gone + " (error: stat " + gone +
                ": no such file or directory)\n- " + b + " (2048 bytes)\n");
  EXPECT_EQ(t.emailSubject, "[OK] Backup Monitor - db1");
  EXPECT_EQ(t.emailBody,
            StatusBody("db1", "2025-03-05 09:07:03", "3",
                       "- " + a + " (0 bytes)<br>\n- " + gone + " (error: stat " + gone +
                           ": no such file or directory)<br>\n- " + b + " (2048 bytes)<br>\n"));
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST_F(FormatTest, StatusWithoutFiles) {
  const NotificationTexts t = FormatInfoMessage(cfg_, {}, clock_);
  EXPECT_EQ(t.discordDesc,
            "**Instance:** db1\n**Timestamp:** 2025-03-05 09:07:03\n\n"
            "**Status:** OK\n**File Count:** 0\n\n**Files:**\nNo files found");
  EXPECT_EQ(t.emailBody, StatusBody("db1", "2025-03-05 09:07:03", "0", "No files found"));
}

TEST_F(FormatTest, EmptyInstanceNameLeavesItsPlacesEmpty) {
  cfg_.App.Instance = "";
  const NotificationTexts alert = FormatAlertMessage(cfg_, {}, {}, {}, clock_);
  EXPECT_EQ(alert.discordTitle, "\U0001F6A8 Backup Monitor Alert - ");
  EXPECT_EQ(alert.emailSubject, "[ALERT] Backup Monitor - ");
  EXPECT_EQ(
      alert.discordDesc,
      "**Instance:** \n**Timestamp:** 2025-03-05 09:07:03\n\n**Errors:**\n\n\n**Small Files:**\n");
  EXPECT_EQ(alert.emailBody, AlertBody("", "2025-03-05 09:07:03", "No errors found",
                                       "No small files found", "No files found"));
  const NotificationTexts status = FormatInfoMessage(cfg_, {}, clock_);
  EXPECT_EQ(status.discordTitle, "\u2705 Backup Monitor Status - ");
  EXPECT_EQ(status.emailSubject, "[OK] Backup Monitor - ");
  EXPECT_EQ(status.emailBody, StatusBody("", "2025-03-05 09:07:03", "0", "No files found"));
}

TEST_F(FormatTest, UnreadableFileShowsItsStatError) {
  // A path through a regular file cannot be examined: "not a directory", not "no such file".
  const std::string a = MakeFile("a.sql", 1);
  const std::string bad = a + "/inner.sql";
  EXPECT_EQ(formatFileList(ReadFileSizes({bad})),
            "- " + bad + " (error: stat " + bad + ": not a directory)<br>\n");
}

TEST(JoinOrEmptyTest, JoinsLogsOrReturnsTheEmptyMessage) {
  CapturedLog log;
  EXPECT_EQ(joinOrEmpty({}, "<br>", "No errors found"), "No errors found");
  EXPECT_EQ(joinOrEmpty({"a b", "c"}, "<br>", "x"), "a b<br>c");
  EXPECT_EQ(joinOrEmpty({"<a>"}, "<br>", "x", true), "&lt;a&gt;");
  EXPECT_THAT(log.Messages(), ElementsAre("[a b c] <br>", "[<a>] <br>"));
}

}  // namespace
}  // namespace backup_monitor
