#include "base/unicode_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace backup_monitor {
namespace {

TEST(UnicodeSpaceTest, EveryWhiteSpaceCharacterAndNothingElse) {
  // The characters with Unicode's White_Space property, U+0009..U+000D, U+0020, U+0085, U+00A0,
  // U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, as UTF-8.
  const std::vector<std::string> spaces = {
      "\t",           "\n",           "\v",
      "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
      "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80",
  };
  for (const std::string& s : spaces) {
    EXPECT_EQ(UnicodeSpaceLength(s + "x"), s.size()) << testing::PrintToString(s);
    EXPECT_EQ(TrimUnicodeSpace("x" + s), "x") << testing::PrintToString(s);
  }
  // Neighbours of white space, and white space cut short.
  const std::vector<std::string> others = {
      "",
      "x",
      std::string("\0", 1),
      "\x08",
      "\x0E",
      "\x1F",
      "\xC2\x84",
      "\xC2\xA1",
      "\xC2",
      "\xE1\x9A\x81",
      "\xE2\x80\x8B",  // zero width space
      "\xE2\x80\xA7",
      "\xE2\x80\xAA",
      "\xE2\x80\xB0",
      "\xE2\x81\x9E",
      "\xE2\x80",
      "\xE3\x80\x81",
      "\xEF\xBB\xBF",  // byte-order mark
  };
  for (const std::string& s : others) {
    EXPECT_EQ(UnicodeSpaceLength(s), 0u) << testing::PrintToString(s);
    EXPECT_EQ(TrimUnicodeSpace("x" + s), "x" + s) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace backup_monitor
