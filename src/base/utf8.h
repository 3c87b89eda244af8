// UTF-8 decoding, the one place that decides what well-formed UTF-8 is: a sequence counts only in
// its shortest form, outside the surrogates and not above U+10FFFF. Every other byte stands for
// itself (the JSON writer turns it into \ufffd, the pattern matcher matches it only by itself,
// error texts show it as \xHH).
#pragma once

#include <cstddef>
#include <string_view>

namespace backup_monitor {

struct Utf8Char {
  char32_t code_point;
  // Bytes of the sequence; 0 when the text does not start with a well-formed one.
  size_t length;
};

// The character at the start of `s`, which must not be empty. Not well-formed: a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a truncated sequence.
inline Utf8Char DecodeUtf8(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t code_point;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code_point = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code_point = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code_point = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 0};
  }
  if (s.size() < length || byte(1) < lo || byte(1) > hi) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return {0, 0};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length};
}

// Length of the well-formed sequence at the start of `s` (not empty), or 0.
inline size_t Utf8SequenceLength(std::string_view s) { return DecodeUtf8(s).length; }

}  // namespace backup_monitor
