#include "find/lexical_path.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

TEST(LexicalPathTest, CleansToTheShortestForm) {
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"./backups/", "backups"},
      {"a//b/", "a/b"},
      {"a/./b", "a/b"},
      {"a/x/../b", "a/b"},
      {"a/..", "."},
      {"a/b/../..", "."},
      {"a/../../b", "../b"},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/b/../..", ".."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../c/.", "/a/c"},
      {"//a///b//", "/a/b"},
      {"abc/def", "abc/def"},
      {"...", "..."},
      {"a/.../..", "a"},
      {".a/..b", ".a/..b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << "path \"" << c.path << "\"";
}

TEST(LexicalPathTest, JoinsACleanDirectoryAndOneName) {
  EXPECT_EQ(JoinPath(".", "x.sql"), "x.sql");
  EXPECT_EQ(JoinPath("/", "x.sql"), "/x.sql");
  EXPECT_EQ(JoinPath("..", "x.sql"), "../x.sql");
  EXPECT_EQ(JoinPath("/b/2025", "x.sql"), "/b/2025/x.sql");
}

}  // namespace
}  // namespace backup_monitor
