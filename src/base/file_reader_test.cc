#include "base/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace backup_monitor {
namespace {

std::string Outcome(const Result<std::string>& r) {
  return r ? "bytes: " + std::to_string(r->size()) : "error: " + r.error().text();
}

class FileReaderTest : public ::testing::Test {
 protected:
  FileReaderTest() {
    std::string tmpl = ::testing::TempDir() + "reader-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
  }
  ~FileReaderTest() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(FileReaderTest, WholeFilesUpToTheCap) {
  const std::string text(1000, 'x');
  struct Case {
    std::string path;
    size_t cap;
    std::string outcome;
  } cases[] = {
      {Write("exact", text), 1000, "bytes: 1000"},
      {Write("one-over", text + "y"), 1000, "error: read " + dir_ + "/one-over: file too large"},
      {Write("empty", ""), 1000, "bytes: 0"},
      {Write("zero-cap", "a"), 0, "error: read " + dir_ + "/zero-cap: file too large"},
      {dir_ + "/missing", 1000, "error: open " + dir_ + "/missing: no such file or directory"},
      {dir_, 1000, "error: read " + dir_ + ": is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(ReadFileCapped(c.path, c.cap)), c.outcome) << c.path;
  }
  EXPECT_EQ(ReadFileCapped(dir_ + "/exact", 1000).value(), text);
  // Its status gives no size (0), yet it has content.
  EXPECT_TRUE(ReadFileCapped("/proc/self/status", 1 << 20).value().starts_with("Name:"));
}

// A pipe has no size to go by: it is read in growing steps, and the cap still holds.
TEST_F(FileReaderTest, APipeIsReadToItsEndOrToTheCap) {
  std::string bytes(size_t{300} * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  for (const size_t cap : {bytes.size(), bytes.size() - 1}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&, w = fds[1]] {
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(w, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // the reader gave up and closed its end
        done += static_cast<size_t>(n);
      }
      ::close(w);
    });
    Result<std::string> got = ReadAllCapped(fds[0], "the pipe", cap);
    ::close(fds[0]);
    writer.join();
    if (cap == bytes.size()) {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(*got == bytes);
    } else {
      EXPECT_EQ(Outcome(got), "error: read the pipe: file too large");
    }
  }
}

}  // namespace
}  // namespace backup_monitor
