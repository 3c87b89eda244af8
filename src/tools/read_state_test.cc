#include "tools/read_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "base/testing/test_files.h"
#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

using testing::TempDir;
using testing::WriteText;

TEST(ReadStateForReportTest, TellsAMissingFileFromOneThatCannotBeUsed) {
  TempDir dir;
  const std::string path = dir / "state.json";
  const struct {
    const char* name;
    std::function<void()> make;
    std::string error;  // empty: read
  } cases[] = {
      {"directory", [&] { std::filesystem::create_directory(path); }, path + " is a directory"},
      {"symbolic link",
       [&] {
         WriteText(dir / "real.json", R"({"date": "2026-12-17"})");
         std::filesystem::create_symlink(dir / "real.json", path);
       },
       path + " is a symbolic link, which the daemon never follows"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       path + " is not a regular file"},
      {"malformed", [&] { WriteText(path, R"({"date": "2026-12-17", "alerted": tr)"); },
       path + ": malformed state file"},
      {"empty", [&] { WriteText(path, ""); }, path + ": malformed state file"},
      {"too large", [&] { WriteText(path, std::string(kMaxStateFileBytes + 1, ' ')); },
       path + " is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    const StateReading read = ReadStateForReport(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text(), c.error);
  }

  std::filesystem::remove_all(path);
  StateReading missing = ReadStateForReport(path);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST(ReadStateForReportTest, ReadsARecordAndLeavesItsFileAlone) {
  TempDir dir;
  const std::string path = dir / "state.json";
  backupState stored;
  stored.Date = "2026-12-17";
  stored.Alerted = true;
  stored.LastVerdict = Verdict{};
  stored.LastVerdict->Reasons = {"Only 1 backup files found, expected at least 3 files"};
  ASSERT_TRUE(saveState(path, stored));
  const Result<std::string> bytes = EncodeState(stored);
  ASSERT_TRUE(bytes);
  ::chmod(path.c_str(), 0444);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  StateReading read = ReadStateForReport(path);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->Date, "2026-12-17");
  ASSERT_TRUE((*read)->LastVerdict);
  EXPECT_EQ((*read)->LastVerdict->Reasons, stored.LastVerdict->Reasons);

  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mode, before.st_mode);
  std::string now_there;
  {
    std::ifstream in(path, std::ios::binary);
    now_there.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(now_there, *bytes);
}

TEST(ReadStateForReportTest, GivesUpOnAHeldLockWithinItsTimeOut) {
  TempDir dir;
  const std::string path = dir / "state.json";
  WriteText(path, R"({"date": "2026-12-17"})");
  const UniqueFd holder(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);  // a save that never ends

  const StateReading read = ReadStateForReport(path, absl::Milliseconds(50));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text(), "lock " + path + ": timed out after 50ms");
}

}  // namespace
}  // namespace backup_monitor
