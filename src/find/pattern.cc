#include "find/pattern.h"

#include "base/utf8.h"

namespace backup_monitor {
namespace {

// A byte that is not part of well-formed UTF-8 gets a value above every code point, so it can
// equal only itself and never falls inside a range of real characters.
constexpr uint32_t kInvalidByteBase = 0x110000;

struct Char {
  uint32_t value;
  uint32_t width;  // bytes taken from the text
};

bool IsInvalidByte(uint32_t value) { return value >= kInvalidByteBase; }

// The character at `pos` of `s` (which must not be at its end).
Char DecodeChar(std::string_view s, size_t pos) {
  const Utf8Char c = DecodeUtf8(s.substr(pos));
  if (c.length == 0) return {kInvalidByteBase + static_cast<unsigned char>(s[pos]), 1};
  return {static_cast<uint32_t>(c.code_point), static_cast<uint32_t>(c.length)};
}

}  // namespace

Pattern::Pattern(std::string_view text) {
  matches_nothing_ = text.empty() || text.find('/') != std::string_view::npos || !Compile(text);
  if (matches_nothing_) {
    tokens_.clear();
    literals_.clear();
    ranges_.clear();
  }
}

bool Pattern::Compile(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;

  const auto push_char = [&](Char c, std::string_view bytes) {
    if (IsInvalidByte(c.value)) {
      tokens_.push_back({Kind::kInvalidByte, false, c.value - kInvalidByteBase, 0});
      return;
    }
    if (tokens_.empty() || tokens_.back().kind != Kind::kLiteral) {
      tokens_.push_back({Kind::kLiteral, false, static_cast<uint32_t>(literals_.size()), 0});
    }
    literals_.append(bytes);
    tokens_.back().b += static_cast<uint32_t>(bytes.size());
  };
  // One member of a set at `i`, escaped or not; false when the text ends first.
  const auto read_set_char = [&](Char& out) {
    if (i >= n) return false;
    if (text[i] == '\\') {
      if (++i >= n) return false;
    }
    out = DecodeChar(text, i);
    i += out.width;
    return true;
  };

  while (i < n) {
    const char c = text[i];
    if (c == '*') {
      ++i;
      // A run of stars matches what one star matches; one token keeps the backtracking simple.
      if (tokens_.empty() || tokens_.back().kind != Kind::kStar) {
        tokens_.push_back({Kind::kStar, false, 0, 0});
      }
    } else if (c == '?') {
      ++i;
      tokens_.push_back({Kind::kAnyChar, false, 0, 0});
    } else if (c == '\\') {
      if (++i >= n) return false;
      const Char ch = DecodeChar(text, i);
      push_char(ch, text.substr(i, ch.width));
      i += ch.width;
    } else if (c == '[') {
      ++i;
      Token set{Kind::kSet, false, static_cast<uint32_t>(ranges_.size()), 0};
      if (i < n && text[i] == '^') {
        set.negated = true;
        ++i;
      }
      for (bool first = true;; first = false) {
        if (i >= n) return false;  // unclosed set
        if (text[i] == ']') {
          if (first) return false;  // an empty set, or one that begins with ]
          ++i;
          break;
        }
        if (text[i] == '-') return false;  // a bare - where a member should start
        Char lo{}, hi{};
        if (!read_set_char(lo)) return false;
        hi = lo;
        if (i < n && text[i] == '-') {
          ++i;
          if (i >= n || text[i] == ']' || text[i] == '-') return false;  // no upper end
          if (!read_set_char(hi)) return false;
        }
        ranges_.push_back({lo.value, hi.value});
        ++set.b;
      }
      tokens_.push_back(set);
    } else {
      const Char ch = DecodeChar(text, i);
      push_char(ch, text.substr(i, ch.width));
      i += ch.width;
    }
  }
  return true;
}

bool Pattern::MatchOne(const Token& t, std::string_view name, size_t& pos) const {
  switch (t.kind) {
    case Kind::kLiteral: {
      const std::string_view lit(literals_.data() + t.a, t.b);
      // A well-formed literal matched at a character boundary ends at one too.
      if (name.substr(pos).starts_with(lit)) {
        pos += lit.size();
        return true;
      }
      return false;
    }
    case Kind::kInvalidByte:
      if (pos < name.size() && static_cast<unsigned char>(name[pos]) == t.a &&
          IsInvalidByte(DecodeChar(name, pos).value)) {
        ++pos;
        return true;
      }
      return false;
    case Kind::kAnyChar:
      if (pos >= name.size()) return false;
      pos += DecodeChar(name, pos).width;
      return true;
    case Kind::kSet: {
      if (pos >= name.size()) return false;
      const Char c = DecodeChar(name, pos);
      bool in = false;
      for (uint32_t r = t.a; r < t.a + t.b && !in; ++r) {
        in = ranges_[r].lo <= c.value && c.value <= ranges_[r].hi;
      }
      if (in == t.negated) return false;
      pos += c.width;
      return true;
    }
    case Kind::kStar:
      break;
  }
  return false;
}

bool Pattern::Matches(std::string_view name) const {
  if (matches_nothing_) return false;
  // Greedy matching with one saved star position: on a mismatch only the latest star takes one
  // more character. Each other token takes a fixed amount of the name, so an earlier star never
  // needs to be revisited, and the work stays within name length times pattern length.
  const size_t count = tokens_.size();
  size_t t = 0, pos = 0;
  size_t star_token = count;  // none yet
  size_t star_pos = 0;
  while (pos < name.size()) {
    if (t < count && tokens_[t].kind == Kind::kStar) {
      star_token = t++;
      star_pos = pos;
      continue;
    }
    size_t next = pos;
    if (t < count && MatchOne(tokens_[t], name, next)) {
      ++t;
      pos = next;
      continue;
    }
    if (star_token == count) return false;
    star_pos += DecodeChar(name, star_pos).width;
    pos = star_pos;
    t = star_token + 1;
  }
  while (t < count && tokens_[t].kind == Kind::kStar) ++t;
  return t == count;
}

bool MatchPattern(std::string_view pattern, std::string_view name) {
  return Pattern(pattern).Matches(name);
}

}  // namespace backup_monitor
