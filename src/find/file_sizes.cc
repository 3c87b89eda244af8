#include "find/file_sizes.h"

#include <sys/stat.h>

#include <cerrno>

namespace backup_monitor {

std::vector<FileSize> ReadFileSizes(const std::vector<std::string>& paths) {
  std::vector<FileSize> sizes;
  sizes.reserve(paths.size());
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      sizes.push_back({path, Fail(PathError("stat", path, errno)), absl::Time()});
    } else {
      sizes.push_back({path, static_cast<int64_t>(st.st_size), absl::TimeFromTimespec(st.st_mtim)});
    }
  }
  return sizes;
}

FileFigures SumFileSizes(const std::vector<FileSize>& sizes) {
  FileFigures out;
  out.found = static_cast<int64_t>(sizes.size());
  for (const FileSize& file : sizes) {
    if (!file.bytes) continue;
    out.total_bytes += *file.bytes;
    if (!out.smallest_bytes || *file.bytes < *out.smallest_bytes) out.smallest_bytes = *file.bytes;
    if (!out.newest_modified || file.modified > *out.newest_modified) {
      out.newest_modified = file.modified;
    }
  }
  return out;
}

FileFigures StatFiles(const std::vector<std::string>& paths) {
  return SumFileSizes(ReadFileSizes(paths));
}

}  // namespace backup_monitor
