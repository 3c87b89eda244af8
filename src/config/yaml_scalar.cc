#include "config/yaml_scalar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace backup_monitor {
namespace {

constexpr std::string_view kLongTagPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads up to two digits; returns the digits' value, or nullopt when none is there.
std::optional<int> TakeNumber(std::string_view& s, bool exactly_two) {
  if (s.empty() || !IsDigit(s[0])) return std::nullopt;
  if (s.size() < 2 || !IsDigit(s[1])) {
    if (exactly_two) return std::nullopt;
    int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The timestamp forms: YYYY-M-D, optionally followed by "T" or "t", h:m:s, an optional fraction and
// a zone ("Z" or +hh:mm), or by a blank, h:m:s and an optional fraction without a zone. Month,
// day, hour, minute and second take one or two digits.
bool IsTimestamp(std::string_view s) {
  if (s.size() < 5) return false;
  for (int i = 0; i < 4; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  if (s[4] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(5);
  auto month = TakeNumber(s, false);
  if (!month || *month < 1 || *month > 12 || !TakeChar(s, '-')) return false;
  auto day = TakeNumber(s, false);
  if (!day || *day < 1 || *day > DaysInMonth(year, *month)) return false;
  if (s.empty()) return true;
  char separator = s[0];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  s.remove_prefix(1);
  auto hour = TakeNumber(s, false);
  if (!hour || *hour > 23 || !TakeChar(s, ':')) return false;
  auto minute = TakeNumber(s, false);
  if (!minute || *minute > 59 || !TakeChar(s, ':')) return false;
  auto second = TakeNumber(s, false);
  if (!second || *second > 59) return false;
  if (s.size() >= 2 && s[0] == '.' && IsDigit(s[1])) {
    s.remove_prefix(1);
    while (!s.empty() && IsDigit(s[0])) s.remove_prefix(1);
  }
  if (separator == ' ') return s.empty();
  if (s == "Z") return true;
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  s.remove_prefix(1);
  auto zone_hour = TakeNumber(s, true);
  s.remove_prefix(1);
  auto zone_minute = TakeNumber(s, true);
  return zone_hour && zone_minute && *zone_hour <= 24 && *zone_minute <= 60;
}

enum class IntRead { kOk, kSyntax, kRange };

// An unsigned whole number with an optional base prefix: 0x (hex), 0o (octal), 0b (binary), a
// bare leading 0 (octal), else decimal; the prefix letter in either case.
IntRead ReadUnsigned(std::string_view s, uint64_t* out) {
  if (s.empty()) return IntRead::kSyntax;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    int digit;
    char l = Lower(c);
    if (IsDigit(c)) {
      digit = c - '0';
    } else if (l >= 'a' && l <= 'z') {
      digit = l - 'a' + 10;
    } else {
      return IntRead::kSyntax;
    }
    if (digit >= base) return IntRead::kSyntax;
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
  }
  if (overflow) return IntRead::kRange;
  *out = value;
  return IntRead::kOk;
}

IntRead ReadSigned(std::string_view s, int64_t* out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude;
  IntRead r = ReadUnsigned(s, &magnitude);
  if (r != IntRead::kOk) return r;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kLimit) return IntRead::kRange;
    *out = magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude >= kLimit) return IntRead::kRange;
    *out = static_cast<int64_t>(magnitude);
  }
  return IntRead::kOk;
}

// [-+]? ( \.[0-9]+ | [0-9]+ (\.[0-9]*)? ) ([eE][-+]?[0-9]+)?
bool LooksLikeDecimalFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Only for texts LooksLikeDecimalFloat accepted. A value too large for a double is no number; one
// too small for it is 0. Independent of the process's locale.
std::optional<double> ReadDecimalFloat(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range means far above or far below 1: the position of the first significant digit
    // relative to the point tells which.
    size_t i = 0;
    int64_t position = 0;
    while (i < s.size() && s[i] == '0') ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++position;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (position == 0) {
        while (i < s.size() && s[i] == '0') ++i, --position;
      }
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      bool negative_exponent = i < s.size() && s[i] == '-';
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      for (; i < s.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), 1 << 30);
      if (negative_exponent) exponent = -exponent;
    }
    if (position + exponent > 0) return std::nullopt;
    v = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

struct Special {
  std::string_view text;
  ResolvedScalar::Kind kind;
  double float_value;
  bool bool_value;
};

std::optional<ResolvedScalar> LookupSpecial(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  using K = ResolvedScalar::Kind;
  static constexpr Special kSpecials[] = {
      {"true", K::kBool, 0, true},        {"True", K::kBool, 0, true},
      {"TRUE", K::kBool, 0, true},        {"false", K::kBool, 0, false},
      {"False", K::kBool, 0, false},      {"FALSE", K::kBool, 0, false},
      {"", K::kNull, 0, false},           {"~", K::kNull, 0, false},
      {"null", K::kNull, 0, false},       {"Null", K::kNull, 0, false},
      {"NULL", K::kNull, 0, false},       {".nan", K::kFloat, kNan, false},
      {".NaN", K::kFloat, kNan, false},   {".NAN", K::kFloat, kNan, false},
      {".inf", K::kFloat, kInf, false},   {".Inf", K::kFloat, kInf, false},
      {".INF", K::kFloat, kInf, false},   {"+.inf", K::kFloat, kInf, false},
      {"+.Inf", K::kFloat, kInf, false},  {"+.INF", K::kFloat, kInf, false},
      {"-.inf", K::kFloat, -kInf, false}, {"-.Inf", K::kFloat, -kInf, false},
      {"-.INF", K::kFloat, -kInf, false},
  };
  for (const Special& s : kSpecials) {
    if (s.text != text) continue;
    ResolvedScalar r;
    r.kind = s.kind;
    r.tag = s.kind == K::kBool ? "!!bool" : s.kind == K::kNull ? "!!null" : "!!float";
    r.bool_value = s.bool_value;
    r.float_value = s.float_value;
    return r;
  }
  return std::nullopt;
}

ResolvedScalar Text(std::string_view tag) {
  ResolvedScalar r;
  r.tag = std::string(tag);
  r.kind = ResolvedScalar::Kind::kText;
  return r;
}

ResolvedScalar Int(int64_t v) {
  ResolvedScalar r;
  r.tag = "!!int";
  r.kind = ResolvedScalar::Kind::kInt;
  r.int_value = v;
  return r;
}

ResolvedScalar Float(double v) {
  ResolvedScalar r;
  r.tag = "!!float";
  r.kind = ResolvedScalar::Kind::kFloat;
  r.float_value = v;
  return r;
}

bool Resolvable(std::string_view tag) {
  return tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" || tag == "!!float" ||
         tag == "!!null" || tag == "!!timestamp";
}

// The class of `text`, looked at only as far as an explicit `tag` allows.
ResolvedScalar Classify(std::string_view tag, std::string_view text) {
  if (tag == "!!str") return Text("!!str");
  // Only these first characters can start anything but text.
  char first = text.empty() ? 'N' : text[0];
  bool sign_or_digit = first == '+' || first == '-' || IsDigit(first);
  bool in_table = first == 'N' || first == 'y' || first == 'Y' || first == 'n' || first == 't' ||
                  first == 'T' || first == 'f' || first == 'F' || first == 'o' || first == 'O' ||
                  first == '~';
  if (!sign_or_digit && !in_table && first != '.') return Text("!!str");
  if (auto special = LookupSpecial(text)) return *special;
  if (first == '.') {
    if (LooksLikeDecimalFloat(text)) {
      if (auto v = ReadDecimalFloat(text)) return Float(*v);
    }
    return Text("!!str");
  }
  if (!sign_or_digit) return Text("!!str");
  if ((tag.empty() || tag == "!!timestamp") && IsTimestamp(text)) {
    ResolvedScalar r;
    r.tag = "!!timestamp";
    r.kind = ResolvedScalar::Kind::kTimestamp;
    return r;
  }
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain.push_back(c);
  }
  int64_t i;
  if (ReadSigned(plain, &i) == IntRead::kOk) return Int(i);
  uint64_t u;
  if (ReadUnsigned(plain, &u) == IntRead::kOk) {
    ResolvedScalar r;
    r.tag = "!!int";
    r.kind = ResolvedScalar::Kind::kUint;
    r.uint_value = u;
    return r;
  }
  if (LooksLikeDecimalFloat(plain)) {
    if (auto v = ReadDecimalFloat(plain)) return Float(*v);
  }
  return Text("!!str");
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kLongTagPrefix)) {
    return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  }
  return std::string(tag);
}

Result<ResolvedScalar> ResolveScalar(std::string_view tag, std::string_view text) {
  if (!Resolvable(tag)) return Text(tag);
  ResolvedScalar r = Classify(tag, text);
  if (tag.empty() || tag == r.tag || tag == "!!str") return r;
  // An integer read under !!float is that number as a float.
  if (tag == "!!float" && r.kind == ResolvedScalar::Kind::kInt) {
    return Float(static_cast<double>(r.int_value));
  }
  std::string msg = "cannot decode ";
  msg.append(r.tag).append(" `").append(text).append("` as a ").append(tag);
  return Fail(std::move(msg));
}

std::string PlainScalarTag(std::string_view text) {
  if (text == "<<") return "!!merge";
  return Classify("", text).tag;
}

bool DecodeBase64(std::string_view text, std::string* out) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (IsDigit(c)) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      v[k] = value_of(c);
      if (v[k] < 0) return false;
    }
    uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out->push_back(static_cast<char>((bits >> 16) & 0xff));
    if (padding < 2) out->push_back(static_cast<char>((bits >> 8) & 0xff));
    if (padding < 1) out->push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

}  // namespace backup_monitor
