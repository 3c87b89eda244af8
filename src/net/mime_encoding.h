// The encodings that keep a message within what SMTP carries unchanged: lines of at most 998
// octets and, under "7bit", no octet at or above 0x80 and no NUL. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace backup_monitor {

// SMTP's longest line, without its CRLF.
inline constexpr size_t kMaxDataLine = 998;

// The longest line `text` puts into the SMTP data, in octets: CRLF, a lone CR and a lone LF each
// end a line (the data encoding makes every one of them CRLF), and a line that starts with a full
// stop counts the second one the data encoding adds.
size_t LongestDataLine(std::string_view text);

// Whether `text` may go out under "Content-Transfer-Encoding: 7bit": no line longer than 998
// octets, no octet at or above 0x80, no NUL.
bool FitsSevenBit(std::string_view text);

// Quoted-printable: CRLF, a lone CR and a lone LF become CRLF hard line breaks; "=", control
// characters and octets at or above 0x80 become =XX; a space or tab that would end a line becomes
// =20 or =09; soft line breaks ("=" CRLF) keep every encoded line at most 76 characters. Decoding
// gives back `text` with each of its line breaks as CRLF, which is what the reader got before.
std::string QuotedPrintable(std::string_view text);

// `value` as UTF-8 "B" encoded-words, each at most 64 characters and joined by CRLF and a space
// (a folded header: readers drop that white space between encoded-words). A UTF-8 character is
// never split between two words.
std::string EncodedWords(std::string_view value);

}  // namespace backup_monitor
