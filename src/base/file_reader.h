// Reading a whole file into memory, with a cap on its size: the configuration and the state file
// are small, so anything much larger is the wrong file (a device, a log), and reading it whole
// would only exhaust memory.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace backup_monitor {

// Reads what is left of the open descriptor `fd` up to its end. `path` names it in error texts:
// "read PATH: reason" when a read fails (EINTR is retried), and "read PATH: file too large" as
// soon as more than `max_bytes` bytes arrive. A regular file is read into one buffer sized by
// its status; a file that grows meanwhile still reads correctly.
Result<std::string> ReadAllCapped(int fd, const std::string& path, size_t max_bytes);

// Opens `path` for reading (following symbolic links) and reads it whole as ReadAllCapped does;
// "open PATH: reason" when it cannot be opened.
Result<std::string> ReadFileCapped(const std::string& path, size_t max_bytes);

}  // namespace backup_monitor
