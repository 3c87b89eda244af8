// Unicode white space, as operators type it into configuration values: the ASCII blank and the
// controls \t \n \v \f \r, and the other characters with the White_Space property (NEL, no-break
// space, the space separators, line and paragraph separators), so that a blank pasted from a
// document counts like a typed one. Bytes that are not well-formed UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace backup_monitor {

// Bytes of the white-space character that `text` starts with, or 0.
size_t UnicodeSpaceLength(std::string_view text);

// `text` without the white space at both ends.
std::string_view TrimUnicodeSpace(std::string_view text);
inline std::string TrimUnicodeSpaceCopy(std::string_view text) {
  return std::string(TrimUnicodeSpace(text));
}

}  // namespace backup_monitor
