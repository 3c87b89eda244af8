#include "monitor/check_size.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/error.h"

namespace backup_monitor {
namespace {

// Reads each file's size afresh (the gate's snapshot may be older). A file gone since the walk
// (or a link to nothing) is not sized; one whose status cannot be read for another reason (an I/O
// error, a link that loops) is a reason of its own, since its size was never checked.
CheckResult CheckSizes(const CheckInput& in) {
  CheckResult result;
  const int64_t min_bytes = in.cfg.Backup.MinFileSizeBytes;
  std::string unsized;
  for (const std::string& path : in.files) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) unsized += fmt::format("- {} ({})", path, ErrnoText(errno));
      continue;
    }
    if (st.st_size < min_bytes) {
      result.small_files.push_back(
          fmt::format("{} ({} bytes)", path, static_cast<int64_t>(st.st_size)));
    }
  }
  if (!result.small_files.empty()) {
    std::string list;
    for (const std::string& entry : result.small_files) list += "- " + entry;
    result.reasons.emplace_back("Files too small:" + list);
  }
  if (!unsized.empty() && min_bytes > 0) {
    result.reasons.emplace_back("Files whose size could not be read:" + unsized);
  }
  return result;
}

}  // namespace

const CheckEntry kSizeCheck = {
    .name = "size",
    .label = "Size",
    .setting = "file size",
    .on = [](const Config&) { return true; },
    .run = CheckSizes,
    .summary = [](const Config& cfg) -> std::string {
      if (cfg.Backup.MinFileSizeBytes <= 0) return "not checked";
      return fmt::format("at least {} bytes", cfg.Backup.MinFileSizeBytes);
    },
};

}  // namespace backup_monitor
