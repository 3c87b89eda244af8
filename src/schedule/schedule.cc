// Reading schedule expressions. Every fault has a fixed text and a fixed order of checks, because
// operators compare the message in the log with the expression in their configuration.
#include "schedule/schedule.h"

#include <array>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "fmt/format.h"
#include "schedule/duration.h"
#include "schedule/zone_lookup.h"

namespace backup_monitor {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Fields are separated by runs of Unicode white space, so that a blank pasted from a document
// separates fields like a plain one.
std::vector<std::string_view> SplitAtSpace(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = UnicodeSpaceLength(s.substr(i)); n > 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && UnicodeSpaceLength(s.substr(i)) == 0) ++i;
    fields.push_back(s.substr(start, i - start));
  }
  return fields;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A number in double quotes, for the number reader's reasons. Control bytes and bytes that are
// not UTF-8 are escaped so that a stray byte in a configuration cannot garble a log line.
std::string QuoteForReason(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Copy a well-formed UTF-8 sequence whole, escape any other byte.
      if (const size_t len = Utf8SequenceLength(s.substr(i)); len > 0) {
        out.append(s.substr(i, len));
        i += len - 1;
      } else {
        out += fmt::format("\\x{:02x}", c);
      }
    }
  }
  out.push_back('"');
  return out;
}

// Decimal digits with an optional leading sign, as a 64-bit signed number.
Result<int64_t> ParseNumber(std::string_view text) {
  const auto fault = [&](std::string_view reason) {
    return Fail(fmt::format("failed to parse int from {}: strconv.Atoi: parsing {}: {}", text,
                            QuoteForReason(text), reason));
  };
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fault("invalid syntax");
  for (char c : digits) {
    if (c < '0' || c > '9') return fault("invalid syntax");
  }
  // Magnitude up to 2^63, which only a negative number may reach.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (char c : digits) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (magnitude > (kLimit - d) / 10) return fault("value out of range");
    magnitude = magnitude * 10 + d;
  }
  if (!negative && magnitude == kLimit) return fault("value out of range");
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

struct FieldBounds {
  int min;
  int max;
  // Names of values min, min+1, ... in lower case; empty for fields without names.
  std::vector<std::string_view> names;
};

const FieldBounds kMinuteBounds{0, 59, {}};
const FieldBounds kHourBounds{0, 23, {}};
const FieldBounds kDayOfMonthBounds{1, 31, {}};
const FieldBounds kMonthBounds{
    1, 12, {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"}};
const FieldBounds kDayOfWeekBounds{0, 6, {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}};

Result<int64_t> ParseValue(std::string_view text, const FieldBounds& bounds) {
  if (!bounds.names.empty() && text.size() == 3) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (size_t i = 0; i < bounds.names.size(); ++i) {
      if (lower == bounds.names[i]) return bounds.min + static_cast<int64_t>(i);
    }
  }
  return ParseNumber(text);
}

struct FieldBits {
  uint64_t bits = 0;
  bool star = false;
};

// One item of a field: a range ("*", "?", "N" or "N-M") with an optional "/STEP".
Status AddItem(std::string_view item, const FieldBounds& bounds, FieldBits& field) {
  const std::vector<std::string_view> range_and_step = Split(item, '/');
  const std::vector<std::string_view> low_and_high = Split(range_and_step[0], '-');
  const bool single_value = low_and_high.size() == 1;
  int64_t start = 0;
  int64_t end = 0;
  int64_t step = 1;
  bool star = false;
  if (low_and_high[0] == "*" || low_and_high[0] == "?") {
    start = bounds.min;
    end = bounds.max;
    star = true;
  } else {
    auto low = ParseValue(low_and_high[0], bounds);
    if (!low) return Fail(low.error());
    start = end = *low;
    if (low_and_high.size() > 2) return Fail(fmt::format("too many hyphens: {}", item));
    if (low_and_high.size() == 2) {
      auto high = ParseValue(low_and_high[1], bounds);
      if (!high) return Fail(high.error());
      end = *high;
    }
  }
  if (range_and_step.size() > 2) return Fail(fmt::format("too many slashes: {}", item));
  if (range_and_step.size() == 2) {
    auto parsed = ParseNumber(range_and_step[1]);
    if (!parsed) return Fail(parsed.error());
    if (*parsed < 0) {
      return Fail(fmt::format("negative number ({}) not allowed: {}", *parsed, range_and_step[1]));
    }
    step = *parsed;
    // "N/STEP" runs from N to the field's maximum.
    if (single_value) end = bounds.max;
    if (step > 1) star = false;
  }
  if (start < bounds.min) {
    return Fail(
        fmt::format("beginning of range ({}) below minimum ({}): {}", start, bounds.min, item));
  }
  if (end > bounds.max) {
    return Fail(fmt::format("end of range ({}) above maximum ({}): {}", end, bounds.max, item));
  }
  if (start > end) {
    return Fail(
        fmt::format("beginning of range ({}) beyond end of range ({}): {}", start, end, item));
  }
  if (step == 0) return Fail(fmt::format("step of range should be a positive number: {}", item));

  // Written so that a huge step cannot overflow the counter.
  for (int64_t v = start;; v += step) {
    field.bits |= uint64_t{1} << v;
    if (end - v < step) break;
  }
  field.star = field.star || star;
  return {};
}

Result<FieldBits> ParseField(std::string_view text, const FieldBounds& bounds) {
  FieldBits field;
  for (std::string_view item : Split(text, ',')) {
    if (item.empty()) continue;
    if (auto added = AddItem(item, bounds, field); !added) return Fail(added.error());
  }
  return field;
}

struct Descriptor {
  std::string_view name;
  std::string_view fields;
};

constexpr std::array<Descriptor, 7> kDescriptors = {{
    {"@yearly", "0 0 1 1 *"},
    {"@annually", "0 0 1 1 *"},
    {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"},
    {"@daily", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
}};

constexpr std::string_view kEvery = "@every ";

}  // namespace

class ScheduleParser {
 public:
  static Result<Schedule> Parse(std::string_view expr, absl::TimeZone local) {
    if (expr.empty()) return Fail("empty spec string");
    Schedule schedule;
    schedule.zone_ = local;
    std::string_view proper = expr;
    if (expr.starts_with("TZ=") || expr.starts_with("CRON_TZ=")) {
      const size_t eq = expr.find('=');
      const size_t blank = expr.find(' ');
      if (blank == std::string_view::npos) {
        return Fail(fmt::format("missing expression after time zone prefix: {}", expr));
      }
      const std::string_view name = expr.substr(eq + 1, blank - eq - 1);
      auto zone = LookupZone(name, local);
      if (!zone) return Fail(Wrap(fmt::format("provided bad location {}", name), zone.error()));
      schedule.zone_ = *zone;
      proper = TrimUnicodeSpace(expr.substr(blank));
    }

    if (proper.starts_with("@")) {
      for (const Descriptor& d : kDescriptors) {
        if (proper == d.name) return ParseFields(d.fields, std::move(schedule));
      }
      if (proper.starts_with(kEvery)) {
        auto nanos = ParseDuration(proper.substr(kEvery.size()));
        if (!nanos) {
          return Fail(Wrap(fmt::format("failed to parse duration {}", proper), nanos.error()));
        }
        const int64_t whole =
            *nanos < kNanosPerSecond ? kNanosPerSecond : *nanos - *nanos % kNanosPerSecond;
        schedule.interval_ = absl::Nanoseconds(whole);
        return schedule;
      }
      return Fail(fmt::format("unrecognized descriptor: {}", proper));
    }
    return ParseFields(proper, std::move(schedule));
  }

 private:
  static Result<Schedule> ParseFields(std::string_view text, Schedule schedule) {
    const std::vector<std::string_view> fields = SplitAtSpace(text);
    if (fields.size() != 5) {
      return Fail(fmt::format("expected exactly 5 fields, found {}: [{}]", fields.size(),
                              fmt::join(fields, " ")));
    }
    const std::array<const FieldBounds*, 5> bounds = {
        &kMinuteBounds, &kHourBounds, &kDayOfMonthBounds, &kMonthBounds, &kDayOfWeekBounds};
    std::array<FieldBits, 5> parsed;
    for (size_t i = 0; i < fields.size(); ++i) {
      auto field = ParseField(fields[i], *bounds[i]);
      if (!field) return Fail(field.error());
      parsed[i] = *field;
    }
    schedule.minutes_ = parsed[0].bits;
    schedule.hours_ = parsed[1].bits;
    schedule.days_of_month_ = parsed[2].bits;
    schedule.day_of_month_star_ = parsed[2].star;
    schedule.months_ = parsed[3].bits;
    schedule.days_of_week_ = parsed[4].bits;
    schedule.day_of_week_star_ = parsed[4].star;
    return schedule;
  }
};

Result<Schedule> ParseSchedule(std::string_view expr, absl::TimeZone local) {
  return ScheduleParser::Parse(expr, local);
}

Result<Schedule> ParseSchedule(std::string_view expr) {
  return ParseSchedule(expr, SystemClock().LocalZone());
}

}  // namespace backup_monitor
