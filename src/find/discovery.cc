#include "find/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/error.h"
#include "base/log.h"
#include "find/lexical_path.h"
#include "find/pattern.h"

namespace backup_monitor {
namespace {

WalkProgress* g_walk_progress = nullptr;

void LogSkip(std::string_view path, const Error& error, const SkipReport& skips) {
  Logf(skips.severity, "Skipping path due to error: {} ({})", path, error.text());
}

// A folder the walk could not read: logged, and kept for the caller when it asked.
void SkipFolder(std::string_view path, const Error& error, const SkipReport& skips) {
  LogSkip(path, error, skips);
  if (skips.unreadable != nullptr) skips.unreadable->push_back({std::string(path), error.text()});
}

// One directory on the walk's stack: its listing and the next entry to visit.
struct Frame {
  std::string path;    // clean form, the prefix of its entries' paths
  size_t name_at = 0;  // where the directory's own name starts in `path`
  DirListing listing;
  size_t next = 0;
  UniqueFd fd;  // open only in the first kHeldLevels levels, while the frame is on the stack
};

// Opens and lists the directory of frames[index] (not the root): relative to its parent when the
// parent is held open, otherwise relative to the deepest held ancestor.
void OpenAndList(std::vector<Frame>& frames, size_t index, DirectoryReader& reader,
                 const SkipReport& skips) {
  Frame& child = frames[index];
  child.listing.Clear();
  // The system refuses such a path; the walk does too, since every later use of a file found
  // below (its status, its size) goes by path.
  if (child.path.size() >= PATH_MAX) {
    SkipFolder(child.path, PathError("open", child.path, ENAMETOOLONG), skips);
    return;
  }
  const size_t anchor = std::min(index - 1, kHeldLevels - 1);
  const std::string_view relative = std::string_view(child.path).substr(frames[anchor + 1].name_at);
  Result<UniqueFd> fd = reader.OpenBelow(frames[anchor].fd.get(), relative, child.path);
  if (!fd) {
    SkipFolder(child.path, fd.error(), skips);
    return;
  }
  if (Status s = reader.List(fd->get(), child.path, child.listing); !s) {
    SkipFolder(child.path, s.error(), skips);
  }
  child.listing.SortByName();
  if (index < kHeldLevels) child.fd = std::move(*fd);
}

// Reports the end of a walk on every way out of it.
struct WalkEndReport {
  ~WalkEndReport() {
    if (g_walk_progress != nullptr) g_walk_progress->WalkEnded();
  }
};

// Adds a match to `found` and tells the watcher.
void AddMatch(std::vector<std::string>& found, std::string path) {
  found.push_back(std::move(path));
  if (g_walk_progress != nullptr) g_walk_progress->FileFound(found.back());
}

}  // namespace

void SetWalkProgress(WalkProgress* progress) { g_walk_progress = progress; }

std::vector<std::string> matchFilesRecursive(const std::string& root, const std::string& pattern,
                                             const SkipReport& skips) {
  DirectoryReader reader;
  return matchFilesRecursive(root, pattern, reader, skips);
}

std::vector<std::string> matchFilesRecursive(const std::string& root, const std::string& pattern,
                                             DirectoryReader& reader, const SkipReport& skips) {
  const WalkEndReport end_report;
  std::vector<std::string> found;
  const Pattern matcher(pattern);

  struct stat st;
  // A configured path with a NUL byte would be cut short by the system call and name another
  // file; refuse it as the system refuses an invalid path.
  const int lstat_error = root.find('\0') != std::string::npos ? EINVAL
                          : ::lstat(root.c_str(), &st) != 0    ? errno
                                                               : 0;
  if (lstat_error != 0) {
    SkipFolder(root, PathError("lstat", root, lstat_error), skips);
    return found;
  }
  if (!S_ISDIR(st.st_mode)) {
    const size_t slash = root.rfind('/');
    const std::string_view base = slash == std::string::npos
                                      ? std::string_view(root)
                                      : std::string_view(root).substr(slash + 1);
    if (matcher.Matches(base)) AddMatch(found, root);
    return found;
  }

  // Frames are reused from one directory to the next, so their buffers are allocated only as
  // often as the tree gets deeper or a directory larger than any before it.
  std::vector<Frame> frames(1);
  size_t depth = 1;
  frames[0].path = CleanPath(root);
  if (Result<UniqueFd> fd = reader.OpenStart(root); !fd) {
    SkipFolder(root, fd.error(), skips);
  } else {
    if (Status s = reader.List(fd->get(), root, frames[0].listing); !s) {
      SkipFolder(root, s.error(), skips);
    }
    frames[0].fd = std::move(*fd);
  }
  frames[0].listing.SortByName();

  while (depth > 0) {
    Frame& frame = frames[depth - 1];
    if (frame.next == frame.listing.entries.size()) {
      frame.fd.reset();
      --depth;
      continue;
    }
    const DirListing::Entry& entry = frame.listing.entries[frame.next++];
    const std::string_view name = frame.listing.Name(entry);
    switch (entry.kind) {
      case DirListing::Kind::kOther:
        if (matcher.Matches(name)) AddMatch(found, JoinPath(frame.path, name));
        break;
      case DirListing::Kind::kUnexamined: {
        const std::string path = JoinPath(frame.path, name);
        LogSkip(path, PathError("lstat", path, entry.error), skips);
        break;
      }
      case DirListing::Kind::kDirectory: {
        std::string path = JoinPath(frame.path, name);
        const size_t name_at = path.size() - name.size();
        if (frames.size() == depth) frames.emplace_back();  // invalidates `frame` and `name`
        Frame& child = frames[depth];
        child.name_at = name_at;
        child.path = std::move(path);
        child.next = 0;
        OpenAndList(frames, depth, reader, skips);
        ++depth;
        break;
      }
    }
    if (g_walk_progress != nullptr) g_walk_progress->EntryVisited();
  }
  return found;
}

}  // namespace backup_monitor
