#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace backup_monitor {
namespace {

TEST(ErrorTest, WrapReadsContextColonCauseAndKeepsTheCause) {
  Error inner("connection refused");
  Error middle = Wrap("TLS dial failed", inner);
  Error outer = Wrap("discord POST failed for webhook 1", middle);
  EXPECT_EQ(outer.text(), "discord POST failed for webhook 1: TLS dial failed: connection refused");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "TLS dial failed: connection refused");
  EXPECT_EQ(outer.root_cause().text(), "connection refused");
  EXPECT_EQ(inner.cause(), nullptr);
}

TEST(ErrorTest, PathErrorUsesLowerCaseSystemReasons) {
  EXPECT_EQ(PathError("open", "/etc/x.yaml", ENOENT).text(),
            "open /etc/x.yaml: no such file or directory");
  EXPECT_EQ(PathError("read", "/etc", EISDIR).text(), "read /etc: is a directory");
  EXPECT_EQ(PathError("lstat", "/b", EACCES).text(), "lstat /b: permission denied");
}

TEST(ErrorTest, LowerFirstLetterTouchesOnlyALeadingAsciiCapital) {
  EXPECT_EQ(LowerFirstLetter("Name or service not known"), "name or service not known");
  EXPECT_EQ(LowerFirstLetter(""), "");
  EXPECT_EQ(LowerFirstLetter("\xC3\x84rger"), "\xC3\x84rger");  // a UTF-8 lead byte stays whole
}

}  // namespace
}  // namespace backup_monitor
