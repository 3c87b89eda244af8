// Trimming of white space as operators type it into configuration values: ASCII blanks and line
// ends, and the other Unicode white-space characters (no-break space, ideographic space, ...).
#pragma once

#include <string>
#include <string_view>

namespace backup_monitor {

// `text` without the Unicode white space at both ends. Bytes that are not well-formed UTF-8 are
// never white space, so they stay.
std::string_view TrimUnicodeSpace(std::string_view text);
inline std::string TrimUnicodeSpaceCopy(std::string_view text) {
  return std::string(TrimUnicodeSpace(text));
}

}  // namespace backup_monitor
