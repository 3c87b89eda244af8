// Shell-style matching of a file's base name: * (any run of characters), ? (one character), sets
// [abc], ranges [a-z], negated sets [^...], and \ to take the next character literally. A
// character is one UTF-8 encoded code point; a byte that is not part of well-formed UTF-8 counts
// as one character of its own, equal only to that same byte and inside no set or range written
// with code points. Letter case matters and a leading point is an ordinary character.
//
// A malformed pattern (an unclosed set, a set that begins with ] or -, a range without its upper
// end, a \ at the very end) matches no name at all, even where a name would never reach the
// malformed part. So does the empty pattern and any pattern holding "/", since no base name does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup_monitor {

// A pattern compiled once and matched against many names. Matching takes time proportional to the
// name's length times the pattern's length at worst, never exponential time.
class Pattern {
 public:
  explicit Pattern(std::string_view text);

  // Whether the whole of `name` matches.
  bool Matches(std::string_view name) const;
  // True for malformed and empty patterns and those holding "/".
  bool MatchesNothing() const { return matches_nothing_; }

 private:
  enum class Kind : uint8_t { kLiteral, kInvalidByte, kAnyChar, kStar, kSet };
  struct Token {
    Kind kind;
    bool negated;  // kSet only
    uint32_t a;    // kLiteral: offset in literals_; kInvalidByte: the byte; kSet: offset in ranges_
    uint32_t b;    // kLiteral: length; kSet: number of ranges
  };
  struct Range {
    uint32_t lo, hi;
  };

  bool Compile(std::string_view text);
  // Matches the single non-star token `t` at `pos` of `name`, advancing `pos` past what it took.
  bool MatchOne(const Token& t, std::string_view name, size_t& pos) const;

  bool matches_nothing_ = false;
  std::vector<Token> tokens_;
  std::string literals_;
  std::vector<Range> ranges_;
};

// Compiles `pattern` and matches `name` against it.
bool MatchPattern(std::string_view pattern, std::string_view name);

}  // namespace backup_monitor
