// Fuzzes the base-name matcher. The input is a pattern, a NUL byte and a name. Beyond finding
// crashes and hangs, every answer is checked against a second, deliberately naive matcher: a
// table over (pattern element, name position) that shares no code with the real one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "find/pattern.h"

namespace {

// One character: a code point, or 0x110000 plus the byte for a byte outside well-formed UTF-8.
std::vector<uint32_t> Decode(std::string_view s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = backup_monitor::Utf8SequenceLength(s.substr(i));
    const auto byte = [&](size_t k) {
      return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k]));
    };
    uint32_t v;
    if (len == 0) {
      v = 0x110000 + byte(0);
    } else if (len == 1) {
      v = byte(0);
    } else {
      v = byte(0) & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) v = (v << 6) | (byte(k) & 0x3F);
    }
    out.push_back(v);
    i += len == 0 ? 1 : len;
  }
  return out;
}

struct Element {
  enum Kind { kStar, kAny, kChar, kSet };
  explicit Element(Kind k, uint32_t c = 0) : kind(k), ch(c) {}
  Kind kind;
  uint32_t ch;
  bool negated = false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// Parses the pattern's characters; false for a malformed pattern.
bool Parse(const std::vector<uint32_t>& p, std::vector<Element>& out) {
  size_t i = 0;
  while (i < p.size()) {
    const uint32_t c = p[i++];
    if (c == '*') {
      out.emplace_back(Element::kStar);
    } else if (c == '?') {
      out.emplace_back(Element::kAny);
    } else if (c == '\\') {
      if (i == p.size()) return false;
      out.emplace_back(Element::kChar, p[i++]);
    } else if (c == '[') {
      Element set(Element::kSet);
      if (i < p.size() && p[i] == '^') {
        set.negated = true;
        ++i;
      }
      bool closed = false;
      while (i < p.size()) {
        if (p[i] == ']' && !set.ranges.empty()) {
          ++i;
          closed = true;
          break;
        }
        if (p[i] == ']' || p[i] == '-') return false;
        uint32_t lo = p[i++];
        if (lo == '\\') {
          if (i == p.size()) return false;
          lo = p[i++];
        }
        uint32_t hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (i == p.size() || p[i] == ']' || p[i] == '-') return false;
          hi = p[i++];
          if (hi == '\\') {
            if (i == p.size()) return false;
            hi = p[i++];
          }
        }
        set.ranges.push_back({lo, hi});
      }
      if (!closed) return false;
      out.push_back(set);
    } else {
      out.emplace_back(Element::kChar, c);
    }
  }
  return true;
}

bool NaiveMatch(std::string_view pattern, std::string_view name) {
  if (pattern.empty() || pattern.find('/') != std::string_view::npos) return false;
  std::vector<Element> elems;
  if (!Parse(Decode(pattern), elems)) return false;
  const std::vector<uint32_t> s = Decode(name);
  const size_t m = elems.size(), n = s.size();
  // ok[i][j]: elements from i on match the name's characters from j on.
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[m][n] = 1;
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n + 1; j-- > 0;) {
      const Element& e = elems[i];
      bool r = false;
      if (e.kind == Element::kStar) {
        r = ok[i + 1][j] || (j < n && ok[i][j + 1]);
      } else if (j < n) {
        bool one = false;
        if (e.kind == Element::kAny) {
          one = true;
        } else if (e.kind == Element::kChar) {
          one = e.ch == s[j];
        } else {
          bool in = false;
          for (const auto& [lo, hi] : e.ranges) in = in || (lo <= s[j] && s[j] <= hi);
          one = in != e.negated;
        }
        r = one && ok[i + 1][j + 1];
      }
      ok[i][j] = r;
    }
  }
  return ok[0][0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  const bool got = backup_monitor::MatchPattern(pattern, name);
  // The naive table costs pattern length times name length; keep it to inputs where that is cheap.
  if (pattern.size() * (name.size() + 1) <= (1u << 20)) {
    const bool want = NaiveMatch(pattern, name);
    if (got != want) {
      std::fprintf(stderr, "matcher says %d, naive matcher says %d\n", got, want);
      std::abort();
    }
  }
  return 0;
}
