// The found files' sizes and modification times as stat(2) gives them, links followed. A checked
// run reads them once, after its checks, and hands that one reading to everything that shows or
// sums them: the checks, the alert's file list and the metrics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/error.h"

namespace backup_monitor {

struct FileSize {
  std::string path;
  // The size in bytes, or why it could not be read: "stat PATH: no such file or directory".
  Result<int64_t> bytes;
  // From the same stat(2); meaningless when `bytes` holds the error.
  absl::Time modified;
};

// Each of `paths` in order, a path listed twice read twice.
std::vector<FileSize> ReadFileSizes(const std::vector<std::string>& paths);

// What the sizes add up to; a file whose size could not be read adds to `found` only.
struct FileFigures {
  int64_t found = 0;
  int64_t total_bytes = 0;
  std::optional<int64_t> smallest_bytes;      // none when no size could be read
  std::optional<absl::Time> newest_modified;  // likewise
};
FileFigures SumFileSizes(const std::vector<FileSize>& sizes);

// The figures of `paths` as they are now.
FileFigures StatFiles(const std::vector<std::string>& paths);

}  // namespace backup_monitor
