// Whole-file replacement for files that other processes read while we write them (the metrics
// file that node_exporter serves).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace backup_monitor {

// Replaces the file at `path` with `text` so that a reader sees either the old or the new file
// whole: a temporary file of its own name in the same folder (concurrent writers never share
// one), flushed to disk, mode 0644, then renamed over `path`. Errors name `path`.
Status WriteFileAtomically(const std::string& path, std::string_view text);

// The steps both kinds of replacement share: gives `fd` (a new file at `temp`) `mode`, writes
// `text` to it, flushes it to disk, closes it and renames it over `path`; on a failure removes
// `temp`. A failing close (a network file system reporting a lost write) fails it too. Errors
// name `path`.
Status FillAndRename(UniqueFd fd, const std::string& temp, const std::string& path,
                     std::string_view text, mode_t mode);

}  // namespace backup_monitor
