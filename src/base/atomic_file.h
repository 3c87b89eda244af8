// Whole-file replacement for files that other processes read while we write them (the metrics
// file that node_exporter serves).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

// Replaces the file at `path` with `text` so that a reader sees either the old or the new file
// whole: a temporary file of its own name in the same folder (concurrent writers never share
// one), flushed to disk, mode 0644, then renamed over `path`. Errors name `path`.
Status WriteFileAtomically(const std::string& path, std::string_view text);

}  // namespace backup_monitor
