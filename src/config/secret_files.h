// Secrets kept outside the configuration file: a key names a file holding the secret (a systemd
// credential under $CREDENTIALS_DIRECTORY, or what any secret store writes), read once at
// start-up right after the configuration, into the same record field the inline key fills. So
// everything that reads or hides the secret treats both the same.
//
// Each such key is one entry of a table (the key, where its path is, how its content fills the
// record), so a further secret file is one more entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace backup_monitor {

// The content of a file that holds one secret: all of it, less one trailing line break ("\n" or
// "\r\n"), as `printf 'secret\n' >file` and most editors leave one.
std::string ParseSecretValue(std::string_view content);

// The content of a file that holds a list of secrets, one a line: each line with its surrounding
// blanks removed; empty lines and lines starting with '#' are skipped.
std::vector<std::string> ParseSecretList(std::string_view content);

// Reads every secret file `cfg` names into its field. Fails on the first file that cannot be
// read, is not a regular file, or may be read by others than its owner and group, with
// "KEY: reason"; the reason names the file's path, never its content.
Status LoadSecretFiles(Config& cfg);

}  // namespace backup_monitor
