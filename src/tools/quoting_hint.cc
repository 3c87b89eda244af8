#include "tools/quoting_hint.h"

#include <fmt/format.h>

#include <cstddef>

namespace backup_monitor {
namespace {

// The texts libyaml gives for an alias name that does not begin with a letter or digit ("*/15",
// "* *"), and for a token that cannot begin with its character ("@daily").
constexpr std::string_view kBadAlias = "did not find expected alphabetic or numeric character";
constexpr std::string_view kBadStart = "found character that cannot start any token";

std::string_view LineOf(std::string_view file, size_t number) {
  size_t start = 0;
  for (size_t n = 1; n < number; ++n) {
    const size_t end = file.find('\n', start);
    if (end == std::string_view::npos) return {};
    start = end + 1;
  }
  std::string_view line = file.substr(start);
  return line.substr(0, line.find('\n'));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string DoubleQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::optional<std::string> QuotingHint(const YamlError& fault, std::string_view file) {
  const std::string_view problem = fault.problem;
  if (problem != kBadAlias && problem != kBadStart) return std::nullopt;
  const char indicator = problem == kBadAlias ? '*' : '@';
  // libyaml names no line for a fault on the first.
  const size_t number = fault.line != 0 ? fault.line : 1;
  const std::string_view line = LineOf(file, number);
  // The value: the indicator at the start of the line or after a blank.
  size_t at = line.find(indicator);
  while (at != std::string_view::npos && at > 0 && !IsBlank(line[at - 1])) {
    at = line.find(indicator, at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string hint =
      fmt::format("hint: on line {}, YAML {}; quote the value", number,
                  indicator == '*' ? "reads the unquoted * as an alias"
                                   : "does not allow an unquoted value to begin with @");
  // The example only where the whole value is plain to see, and no secret: a block mapping's
  // schedule key.
  std::string_view key = line.substr(0, at);
  while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
  while (!key.empty() && IsBlank(key.front())) key.remove_prefix(1);
  if (key != "schedule:") return hint;
  std::string_view value = line.substr(at);
  if (const size_t comment = value.find(" #"); comment != std::string_view::npos) {
    value = value.substr(0, comment);
  }
  while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
  return hint + ": schedule: " + DoubleQuoted(value);
}

}  // namespace backup_monitor
