// Finding the day's backup files: a depth-first walk that never follows symbolic links, testing
// the base name of every non-directory against a shell-style pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace backup_monitor {

// The paths under `root` whose base name matches `pattern`, in walk order. Never fails: a path
// that cannot be examined or listed is logged ("Skipping path due to error: ...") and skipped.
std::vector<std::string> matchFilesRecursive(const std::string& root, const std::string& pattern);

}  // namespace backup_monitor
