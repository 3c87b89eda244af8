#include "net/mime_encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace backup_monitor {
namespace {

// What quoted-printable puts on an encoded line before a soft line break's "=".
constexpr size_t kMaxEncodedText = 75;
// 39 octets make 52 base64 characters: with "=?UTF-8?B?" and "?=" a word of 64, so even the first
// line, after "Subject: ", stays within 76 characters.
constexpr size_t kOctetsPerWord = 39;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The length of the line break at `pos` (2 for CRLF, 1 for a lone CR or LF), 0 for none.
size_t LineBreakAt(std::string_view text, size_t pos) {
  if (pos >= text.size() || !IsLineBreak(text[pos])) return 0;
  return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t LongestDataLine(std::string_view text) {
  size_t longest = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    size_t length = end - pos;
    if (length > 0 && text[pos] == '.') ++length;
    longest = std::max(longest, length);
    if (end == text.size()) break;
    pos = end + LineBreakAt(text, end);
  }
  return longest;
}

bool FitsSevenBit(std::string_view text) {
  bool clean = std::ranges::none_of(
      text, [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; });
  return clean && LongestDataLine(text) <= kMaxDataLine;
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  size_t column = 0;
  auto put = [&](std::string_view piece) {
    if (column + piece.size() > kMaxEncodedText) {
      out.append("=\r\n");
      column = 0;
    }
    out.append(piece);
    column += piece.size();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    if (size_t line_break = LineBreakAt(text, pos); line_break > 0) {
      out.append("\r\n");
      column = 0;
      pos += line_break;
      continue;
    }
    const char c = text[pos++];
    const auto octet = static_cast<unsigned char>(c);
    // White space at the end of a line may be stripped on the way; encoded, it arrives.
    const bool ends_line = pos == text.size() || IsLineBreak(text[pos]);
    const bool blank = c == ' ' || c == '\t';
    if ((octet >= 33 && octet <= 126 && c != '=') || (blank && !ends_line)) {
      put(std::string_view(&c, 1));
    } else {
      const char escaped[3] = {'=', kHex[octet >> 4], kHex[octet & 0x0F]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

std::string EncodedWords(std::string_view value) {
  std::string out;
  while (!value.empty()) {
    size_t take = std::min(value.size(), kOctetsPerWord);
    // Back off to the start of a character; a run of stray continuation bytes is cut anyway.
    size_t cut = take;
    while (cut > 0 && cut < value.size() && IsUtf8Continuation(value[cut])) --cut;
    if (cut > 0) take = cut;
    std::string base64(4 * ((take + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                            reinterpret_cast<const unsigned char*>(value.data()),
                            static_cast<int>(take));
    base64.resize(static_cast<size_t>(n));
    if (!out.empty()) out.append("\r\n ");
    out.append("=?UTF-8?B?").append(base64).append("?=");
    value.remove_prefix(take);
  }
  return out;
}

}  // namespace backup_monitor
