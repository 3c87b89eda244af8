#include "base/unicode_space.h"

namespace backup_monitor {
size_t UnicodeSpaceLength(std::string_view text) {
  const auto byte = [&](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned c = byte(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // NEL, no-break space
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    const unsigned c2 = byte(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (size_t n = UnicodeSpaceLength(text)) text.remove_prefix(n);
  // Byte by byte, as a stray byte may stand right before white space: `end` follows the last byte
  // that is not part of a white-space character.
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = UnicodeSpaceLength(text.substr(i)); n > 0) {
      i += n;
    } else {
      end = ++i;
    }
  }
  return text.substr(0, end);
}

}  // namespace backup_monitor
