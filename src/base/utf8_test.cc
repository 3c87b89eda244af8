#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

TEST(Utf8Test, DecodesShortestFormsAndRefusesEverythingElse) {
  struct Case {
    std::string in;
    char32_t code_point;
    size_t length;  // 0: not well-formed
  };
  const Case cases[] = {
      {std::string("\0", 1), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},  // only the first character
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x9A\xA8", 0x1F6A8, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\x80", 0, 0},                  // stray continuation byte
      {"\xBF\x80", 0, 0},              // stray continuation byte
      {"\xC0\xAF", 0, 0},              // overlong
      {"\xC1\xBF", 0, 0},              // overlong
      {"\xE0\x9F\xBF", 0, 0},          // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},          // surrogate
      {"\xED\xBF\xBF", 0, 0},          // surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, 0},  // no five-byte forms
      {"\xFF", 0, 0},
      {"\xE2\x82", 0, 0},      // truncated at the end
      {"\xE2\x82x", 0, 0},     // truncated in the middle
      {"\xE2\xC2\xA0", 0, 0},  // a lead byte where a continuation belongs
      {"\xF0\x9F\x9A", 0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.in);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
    if (c.length > 0) {
      EXPECT_EQ(static_cast<uint32_t>(got.code_point), static_cast<uint32_t>(c.code_point))
          << testing::PrintToString(c.in);
    }
    EXPECT_EQ(Utf8SequenceLength(c.in), c.length) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace backup_monitor
