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

}  // namespace backup_monitor
