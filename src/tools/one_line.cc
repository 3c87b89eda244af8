#include "tools/one_line.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8.h"

namespace backup_monitor {
namespace {

// Characters that would end the line, or reorder what follows them on a terminal.
bool BreaksLine(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text.substr(i));
    if (c.length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (c.code_point == '\\') {
      out += "\\\\";
    } else if (!BreaksLine(c.code_point)) {
      out.append(text.substr(i, c.length));
    } else if (c.code_point == '\n') {
      out += "\\n";
    } else if (c.code_point == '\r') {
      out += "\\r";
    } else if (c.code_point == '\t') {
      out += "\\t";
    } else if (c.code_point < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<uint32_t>(c.code_point));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(c.code_point));
    }
    i += c.length;
  }
  return out;
}

std::string TerminalLogLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return OneLine(line) + "\n";
}

}  // namespace backup_monitor
