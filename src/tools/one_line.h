// How backup-monitor-check shows a text that may hold a file name on a terminal or a monitoring
// system: whoever can write into a backup folder chooses the names, and a name may hold escape
// sequences that clear or rewrite the screen, line breaks that forge a line of their own, or
// bidirectional overrides that reorder what follows.
#pragma once

#include <string>
#include <string_view>

namespace backup_monitor {

// `text` safe for one line: control characters (C0, DEL, C1), the line and paragraph separators
// and the bidirectional overrides as \n, \t, \r or \xHH and \uHHHH escapes; bytes that are not
// UTF-8 as \xHH; and the backslash itself as \\, so that an escape always tells a name that
// held the character from one that held the escape's text.
std::string OneLine(std::string_view text);

// A log line, ended by one line break, for a terminal: OneLine of its text and the line break.
std::string TerminalLogLine(std::string_view line);

}  // namespace backup_monitor
