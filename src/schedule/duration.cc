#include "schedule/duration.h"

#include <string>

namespace backup_monitor {
namespace {

constexpr unsigned __int128 kMaxNanos = (static_cast<unsigned __int128>(1) << 63) - 1;

// Fraction digits past this many cannot move the total by a whole nanosecond for any unit
// (the largest, an hour, is 3.6e12 ns), so they are read and dropped.
constexpr int kMaxFractionDigits = 19;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::unexpected<Error> Invalid(std::string_view orig) {
  return Fail("time: invalid duration " + Quoted(orig));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds per unit, or 0 for a text that names no unit.
int64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

Result<int64_t> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return Invalid(orig);

  // Exact arithmetic in 128 bits: every partial sum that matters stays below 2^64, so an
  // overflow is caught before it can wrap.
  unsigned __int128 total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(orig);

    unsigned __int128 whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      whole = whole * 10 + static_cast<unsigned>(s[i] - '0');
      if (whole > kMaxNanos) return Invalid(orig);
    }
    const bool has_whole = i > 0;
    s.remove_prefix(i);

    unsigned __int128 fraction = 0;
    unsigned __int128 scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (static_cast<int>(j) < kMaxFractionDigits) {
          fraction = fraction * 10 + static_cast<unsigned>(s[j] - '0');
          scale *= 10;
        }
      }
      has_fraction = j > 0;
      s.remove_prefix(j);
    }
    if (!has_whole && !has_fraction) return Invalid(orig);

    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Fail("time: missing unit in duration " + Quoted(orig));
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    const int64_t per_unit = UnitNanos(unit);
    if (per_unit == 0) {
      return Fail("time: unknown unit " + Quoted(unit) + " in duration " + Quoted(orig));
    }

    const unsigned __int128 component = whole * static_cast<unsigned __int128>(per_unit) +
                                        fraction * static_cast<unsigned __int128>(per_unit) / scale;
    total += component;
    if (component > kMaxNanos || total > kMaxNanos) return Invalid(orig);
  }
  const auto magnitude = static_cast<int64_t>(total);
  return negative ? -magnitude : magnitude;
}

}  // namespace backup_monitor
