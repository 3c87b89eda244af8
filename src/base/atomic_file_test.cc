#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

mode_t Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(MetricsWriteTest, ReplacesTheFileWholeWithMode0644) {
  TempDir dir;
  const std::string path = dir / "backup_monitor.prom";
  WriteText(path, "old\n");
  ::chmod(path.c_str(), 0600);
  const mode_t old_mask = ::umask(077);  // the daemon's umask must not hide the file
  const Status written = WriteFileAtomically(path, "new text\n");
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(ReadText(path), "new text\n");
  EXPECT_EQ(Mode(path), 0644u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"backup_monitor.prom"});  // no temporary left
}

TEST(MetricsWriteTest, FailuresNameTheFileAndLeaveNothingBehind) {
  TempDir dir;
  WriteText(dir / "plain", "");
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "missing/m.prom", "write " + (dir / "missing/m.prom") + ": no such file or directory"},
      {dir / "plain/m.prom", "write " + (dir / "plain/m.prom") + ": not a directory"},
  };
  for (const Case& c : cases) {
    const Status written = WriteFileAtomically(c.path, "x\n");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().text(), c.error);
  }
  // The rename fails onto a folder: the temporary file written beside it is removed again.
  std::filesystem::create_directory(dir / "taken.prom");
  WriteText(dir / "taken.prom/keep", "");
  const Status written = WriteFileAtomically(dir / "taken.prom", "x\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "rename " + (dir / "taken.prom") + ": is a directory");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // plain and taken.prom
}

// Runs that end together write at once; a reader (node_exporter) must only ever see one writer's
// text whole, and no writer's temporary file may survive.
TEST(MetricsWriteConcurrencyTest, ReadersSeeWholeFilesOnly) {
  TempDir dir;
  const std::string path = dir / "backup_monitor.prom";
  constexpr int kWriters = 4;
  constexpr int kWrites = 50;
  std::vector<std::string> texts;
  for (int w = 0; w < kWriters; ++w)
    texts.push_back(std::string(64 << 10, static_cast<char>('a' + w)));
  ASSERT_TRUE(WriteFileAtomically(path, texts[0]));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = ReadText(path);
      if (std::find(texts.begin(), texts.end(), seen) == texts.end()) torn.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        if (!WriteFileAtomically(path, texts[w])) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace backup_monitor
