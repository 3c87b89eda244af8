#include "find/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace backup_monitor {
namespace {

struct MatchCase {
  std::string pattern;
  std::string name;
  bool want;
};

TEST(PatternTest, MatchesTheWholeBaseName) {
  const MatchCase cases[] = {
      // Ordinary characters: whole name, case-sensitive.
      {"full.sql", "full.sql", true},
      {"full.sql", "full.sql.gz", false},
      {"full.sql", "xfull.sql", false},
      {"full.sql", "FULL.sql", false},
      {"]x", "]x", true},
      {"a^!-b", "a^!-b", true},
      // Star: any run, also none; a leading point is not special.
      {"*", "", true},
      {"*", "anything", true},
      {"*.sql", ".old.sql", true},
      {"*.sql", ".sql", true},
      {"*.sql", "a.sql.gz", false},
      {"full-20250305-*.sql.gz", "full-20250305-0200.sql.gz", true},
      {"full-20250305-*.sql.gz", "full-20250304-0200.sql.gz", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyybzc", true},
      {"a*b*c", "axxcyyb", false},
      {"a**b", "ab", true},
      {"*a*a*a*a*b", std::string(60, 'a'), false},
      {"*a*a*a*a*b", std::string(60, 'a') + "b", true},
      // Question mark: exactly one code point.
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?.sql", ".sql", false},
      {"??.sql", "x.sql", false},
      {"?", "\xC3\xA9", true},  // é, two bytes
      {"??", "\xC3\xA9", false},
      {"?", "\xE2\x82\xAC", true},      // €, three bytes
      {"?", "\xF0\x9F\x98\x80", true},  // U+1F600, four bytes
      {"x?y", "x\xF0\x9F\x98\x80y", true},
      {"*?", "\xC3\xA9", true},
      // A byte outside well-formed UTF-8 is one character of its own.
      {"?", "\xFF", true},
      {"??", "\xFF\xFE", true},
      {"?", "\xC3", true},  // truncated sequence
      {"??", "\xE2\x82", true},
      {"?", "\xC0\xAF", false},  // overlong form: two invalid bytes
      {"\xFF.sql", "\xFF.sql", true},
      {"\xC3?", "\xC3\xA9", false},  // a lone lead byte does not split a character
      {"*\xA9", "\xC3\xA9", false},
      {"*\xFF", "a\xFF", true},
      {"\\\xFF", "\xFF", true},
      {"[^a]", "\xFF", true},
      {"[\xFF]", "\xFF", true},
      {"[\xFF]", "\xC3\xBF", false},      // U+00FF is not the byte 0xFF
      {"[\xEF\xBF\xBD]", "\xFF", false},  // nor is it U+FFFD
      {"[\x01-\xF4\x8F\xBF\xBF]", "\xFF", false},
      // Sets and ranges, by code point.
      {"[abc].sql", "b.sql", true},
      {"[abc].sql", "d.sql", false},
      {"[abc].sql", "ab.sql", false},
      {"[a-c]", "b", true},
      {"[a-c]", "c", true},
      {"[a-c]", "d", false},
      {"[a-cx-z0-9]", "y", true},
      {"[a-cx-z0-9]", "5", true},
      {"[a-cx-z0-9]", "m", false},
      {"[z-a]", "m", false},
      {"[a-a]", "a", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},  // à-ÿ holds é
      {"[\xC3\xA0-\xC3\xBF]", "e", false},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"[\xC3\xA9]x", "\xC3x", false},
      {"[\xF0\x9F\x98\x80]", "\xF0\x9F\x98\x80", true},
      {"[[]", "[", true},
      {"[*?]", "*", true},
      {"[*?]", "?", true},
      {"[*?]", "a", false},
      {"[.]sql", ".sql", true},
      // Only ^ negates; [! is an ordinary set holding !.
      {"[^a]x.sql", "bx.sql", true},
      {"[^a]x.sql", "ax.sql", false},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[^a]", "", false},
      {"[^a]", "\xC3\xA9", true},
      {"[!a]x.sql", "ax.sql", true},
      {"[!a]x.sql", "!x.sql", true},
      {"[!a]x.sql", "bx.sql", false},
      {"[a^]", "^", true},
      // Escapes, also inside sets.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?", "?", true},
      {"\\?", "a", false},
      {"\\[a]", "[a]", true},
      {"\\\\", "\\", true},
      {"\\a", "a", true},
      {"\\\xC3\xA9", "\xC3\xA9", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[\\-]", "a", false},
      {"[\\\\]", "\\", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\]-a]", "^", true},  // ] (0x5D) to a (0x61) holds ^ (0x5E)
      {"[a-\\]]", "a", false},
      {"[+-\\-]", ",", true},
      {"[\\^a]", "^", true},
      {"[\\^a]", "b", false},
      // Malformed patterns match nothing, even where the name never reaches the fault.
      {"[abc", "a", false},
      {"[abc", "[abc", false},
      {"x[", "x[", false},
      {"[]", "]", false},
      {"[]a]", "]", false},
      {"[]a]", "a", false},
      {"[^]a]", "b", false},
      {"[-a]", "-", false},
      {"[^-a]", "b", false},
      {"[a-]", "a", false},
      {"[a-", "a", false},
      {"[a-b-c]", "a", false},
      {"[ab-]", "a", false},
      {"[a--]", "a", false},
      {"[a-\\", "a", false},
      {"[\\", "\\", false},
      {"\\", "\\", false},
      {"a\\", "a", false},
      {"a*[", "ab", false},
      {"x*[z", "x", false},
      {"*", "x[", true},
      // The empty pattern and any pattern holding "/" match nothing.
      {"", "", false},
      {"", "a", false},
      {"a/b", "a/b", false},
      {"*/*", "a", false},
      {"[/]", "a", false},
      {"\\/", "a", false},
      {"/", "", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.want)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(PatternTest, ReportsPatternsThatMatchNothing) {
  struct Case {
    std::string pattern;
    bool nothing;
  };
  const Case cases[] = {
      {"*.sql", false}, {"[!a]", false}, {"\\[", false}, {"[abc", true}, {"[]", true},
      {"[-]", true},    {"a\\", true},   {"", true},     {"a/b", true},  {"[a-]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pattern(c.pattern).MatchesNothing(), c.nothing) << c.pattern;
  }
}

TEST(PatternTest, OneCompiledPatternServesManyNames) {
  const Pattern p("full-[0-9][0-9]*.sql.gz");
  EXPECT_TRUE(p.Matches("full-20250305.sql.gz"));
  EXPECT_FALSE(p.Matches("full-2.sql.gz"));
  EXPECT_TRUE(p.Matches("full-42.sql.gz"));
  EXPECT_FALSE(p.Matches("full-x2.sql.gz"));
}

TEST(PatternTest, ManyStarsStayFastOnLongNames) {
  // Exponential backtracking would not finish here; the single saved star position does at once.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string name(100000, 'a');
  EXPECT_FALSE(MatchPattern(pattern, name));
  EXPECT_TRUE(MatchPattern(pattern, name + "b"));
}

}  // namespace
}  // namespace backup_monitor
