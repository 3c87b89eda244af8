// The one JSON string writer of the system (state file, webhook body). Escapes as Go's
// encoding/json does with HTML escaping on: \" \\ \b \f \n \r \t, other controls as \u00XX,
// < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, and each byte that is not
// part of well-formed UTF-8 as \ufffd. Everything else, DEL and non-ASCII included, as is.
#pragma once

#include <string>
#include <string_view>

namespace backup_monitor {

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when `s` does not start with
// one (a stray continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a
// truncated sequence). `s` must not be empty.
size_t Utf8SequenceLength(std::string_view s);

}  // namespace backup_monitor
