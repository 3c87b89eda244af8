#include "tools/one_line.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

TEST(OneLineTest, EscapesWhatWouldBreakOrReorderALineAndTheBackslash) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text, caf\u00e9 \u2713", "plain text, caf\u00e9 \u2713"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\x1b[2J", "\\x1b[2J"},
      // A name that holds the text of an escape reads differently from one that holds the
      // character.
      {"\\x1b[2J", "\\\\x1b[2J"},
      {"C:\\dumps\\n", "C:\\\\dumps\\\\n"},
      {"next\u0085line\u2028sep\u2029", "next\\u0085line\\u2028sep\\u2029"},
      {"abc\u202egpj.sql\u2066x\u2069", "abc\\u202egpj.sql\\u2066x\\u2069"},
      {"bad \xff\xc3 utf-8", "bad \\xff\\xc3 utf-8"},
      {"a|b", "a|b"},  // only the plugin's line escapes its separator
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.in), c.want) << c.in;
}

TEST(OneLineTest, ALogLineKeepsItsOwnLineBreakAndNoOther) {
  EXPECT_EQ(TerminalLogLine("2026/12/17 02:30:00 found /b/x\x1b[2J\ny.sql\n"),
            "2026/12/17 02:30:00 found /b/x\\x1b[2J\\ny.sql\n");
  EXPECT_EQ(TerminalLogLine("no line break"), "no line break\n");
  EXPECT_EQ(TerminalLogLine("two\n\n"), "two\\n\n");
}

}  // namespace
}  // namespace backup_monitor
