// Finding the day's backup files: a depth-first walk that never follows symbolic links, testing
// the base name of every non-directory against a shell-style pattern.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "find/dir_listing.h"

namespace backup_monitor {

// Watches walks as they go, for a progress display. Its calls come from the walking thread,
// between entries, never while a directory is being read.
class WalkProgress {
 public:
  virtual ~WalkProgress() = default;
  // After each entry of a directory has been looked at.
  virtual void EntryVisited() = 0;
  // After a match has been added to the results.
  virtual void FileFound(const std::string& path) = 0;
  // When a walk has ended, before its results are handed back.
  virtual void WalkEnded() = 0;
};

// Sets the process's walk watcher (nullptr: none, the default). Not owned; set it before any walk
// starts and keep it until the last has ended.
void SetWalkProgress(WalkProgress* progress);

// A folder the walk could not read, and why: "open /b/x: permission denied". The configured
// folder itself counts too when it is missing ("lstat /b/2026/12/17: no such file or directory").
struct UnreadableFolder {
  std::string path;
  std::string reason;
};

// What a walk does with a path it skips, besides logging it.
struct SkipReport {
  // When given, gets each folder that could not be read.
  std::vector<UnreadableFolder>* unreadable = nullptr;
  // The severity of each "Skipping path due to error: ..." line.
  Severity severity = Severity::kInfo;
};

// How many levels of a walk, from the root down, keep their directory open.
inline constexpr size_t kHeldLevels = 16;

// The paths under `root` whose base name matches `pattern`, in walk order. Never fails: a path
// that cannot be examined or listed is logged ("Skipping path due to error: ...") and skipped.
//
// Entries of a directory are visited in plain byte order of their names, a subdirectory's whole
// subtree before its next sibling. Paths below the root are in shortest lexical form ("./b/"
// gives "b/x.sql"); the root itself is used as given. A directory is never a result. A root that
// is not a directory (a symbolic link to one included) is tested by its own base name.
//
// Below the root no symbolic link is ever followed, also not one that replaces a directory
// between its listing and its opening: each directory is opened relative to an open ancestor
// (see DirectoryReader::OpenBelow). Descriptors are held for the first kHeldLevels levels only;
// deeper directories are opened from the deepest held one, so any depth is safe with a bounded
// number of descriptors. A directory whose path is longer than the system allows (PATH_MAX) is
// skipped with "open PATH: file name too long" and its subtree not searched, since none of its
// files could be examined by path afterwards.
//
// Each folder that could not be read (the root, or a directory below it) is also added to
// `skips.unreadable` when given.
std::vector<std::string> matchFilesRecursive(const std::string& root, const std::string& pattern,
                                             const SkipReport& skips = {});

// The same walk, listing directories through `reader`.
std::vector<std::string> matchFilesRecursive(const std::string& root, const std::string& pattern,
                                             DirectoryReader& reader, const SkipReport& skips = {});

}  // namespace backup_monitor
