/*
 * Tests the progress line by capturing exactly what it writes to standard error: the first drawing
 * appears at once, redraws inside the interval are skipped, erasing happens only while a line is
 * drawn, log lines pass through TerminalLogLine, and byte totals use units of 1024. Each test
 * builds a CapturedStderr before the WalkProgressLine and reads it only after the inner block
 * ends.
 */
#include "tools/walk_progress_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

constexpr std::string_view kErase = "\r\033[K";

// Standard error sent to a temporary file while this lives, and put back afterwards.
class CapturedStderr {
 public:
  // The saved descriptor lets the destructor put the real standard error back; a failed redirect
  // is recorded, not fatal.
  CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
      ADD_FAILURE() << "cannot redirect standard error";
    }
  }
  ~CapturedStderr() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Everything written to standard error so far.
  std::string Text() const {
    std::string out;
    char buf[4096];
    ssize_t n;
    // pread at the length read so far always starts from the file's beginning and leaves the
    // shared offset alone, so later writes still append.
    while ((n = ::pread(::fileno(file_), buf, sizeof buf, static_cast<off_t>(out.size()))) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

std::string Drawn(std::string_view counts) {
  return std::string(kErase) + "Searching: " + std::string(counts);
}

// Each step below follows the one before within microseconds, well inside the redraw interval.
TEST(WalkProgressLineTest, DrawnOnceThenErasedBeforeEachLogLineAndAtTheEnd) {
  testing::TempDir dir;
  const std::string dump = dir / "db.sql.gz";
  testing::WriteText(dump, "");
  std::filesystem::resize_file(dump, 1536);
  const std::string gone = dir / "gone.sql.gz";

  const CapturedStderr err;
  {
    WalkProgressLine progress;
    progress.Write("before\n", Severity::kInfo);  // nothing drawn yet: nothing to erase
    progress.FileFound(dump);
    // stat fails on the missing file, so files_ becomes 2 while bytes_ stays 1536, shown as 1.5
    // KiB (1536 / 1024).
    progress.FileFound(gone);  // counted, not sized, and not redrawn so soon
    progress.Write("log line\n", Severity::kInfo);
    progress.FileFound(gone);  // the line was erased: it comes back at once
    progress.WalkEnded();
    progress.WalkEnded();  // already erased: nothing more
    progress.Write("after\n", Severity::kInfo);
  }
  // Only two drawings appear: one at the first file, and one right after the log line erased it.
  EXPECT_EQ(err.Text(), "before\n" + Drawn("0 entries (0/s), 1 files found, 1.5 KiB") +
                            std::string(kErase) + "log line\n" +
                            Drawn("0 entries (0/s), 3 files found, 1.5 KiB") + std::string(kErase) +
                            "after\n");
}

TEST(WalkProgressLineTest, ALogLineIsOneEscapedLineOfTheTerminal) {
  const CapturedStderr err;
  {
    WalkProgressLine progress;
    // The escape byte and the embedded newline come out as escaped text; only the final newline
    // stays a real one.
    progress.Write("2026/12/17 02:30:00 Check Failed: too small:- /b/x\x1b[2J\ny.sql (1 bytes)\n",
                   Severity::kErr);
  }
  EXPECT_EQ(err.Text(),
            "2026/12/17 02:30:00 Check Failed: too small:- /b/x\\x1b[2J\\ny.sql (1 bytes)\n");
}

TEST(WalkProgressLineTest, BytesFoundInUnitsOf1024) {
  const struct {
    uintmax_t size;
    const char* want;
  } cases[] = {
      {0, "0 B"},        {1023, "1023 B"},     {1024, "1.0 KiB"},
      {1536, "1.5 KiB"}, {3 << 20, "3.0 MiB"}, {uintmax_t{5} << 30, "5.0 GiB"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    // Sparse: the size costs no space.
    const std::string path = dir / "dump";
    testing::WriteText(path, "");
    // 1023 stays in bytes because the unit changes only at 1024 or more; 3 << 20 divides twice to
    // 3.0 MiB.
    std::filesystem::resize_file(path, c.size);
    const CapturedStderr err;
    {
      WalkProgressLine progress;
      progress.FileFound(path);
      progress.WalkEnded();
    }
    EXPECT_EQ(err.Text(), Drawn(std::string("0 entries (0/s), 1 files found, ") + c.want) +
                              std::string(kErase));
  }
}

TEST(WalkProgressLineTest, EntriesShownWithTheirRateAndNotRedrawnForEachOne) {
  const CapturedStderr err;
  {
    WalkProgressLine progress;
    // A draw is tried at entries 1, 257, 513 and 769; only the first draws, the rest fall inside
    // the interval.
    for (int i = 0; i < 1000; ++i) progress.EntryVisited();
    progress.WalkEnded();
  }
  const std::string text = err.Text();
  // The rate is 1 over the elapsed seconds, which varies, so any digits are accepted.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\r\033\\[KSearching: 1 entries \\([0-9]+/s\\), 0 files found, 0 B"
                       "\r\033\\[K")))
      << text;
}

}  // namespace
}  // namespace backup_monitor
