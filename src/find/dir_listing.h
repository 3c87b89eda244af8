// Opening and reading the directories of a walk. Entries are read in bulk, with one reused buffer
// and one allocation for all names, so that walking large trees costs little more than the system
// calls themselves. Below its starting point a walk opens each directory relative to a directory
// it already holds open, and no symbolic link on the way is ever followed, so a directory swapped
// for a link while the walk runs cannot lead it out of its tree.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace backup_monitor {

// The entries of one directory, without "." and "..".
struct DirListing {
  enum class Kind : uint8_t {
    kDirectory,
    kOther,       // anything else, symbolic links included (never followed)
    kUnexamined,  // the type was not reported and the entry could not be examined: see `error`
  };
  struct Entry {
    size_t offset;  // of the name in `names`
    uint32_t length;
    Kind kind;
    int error;  // errno of the failed examination, for kUnexamined
  };

  std::string names;
  std::vector<Entry> entries;

  std::string_view Name(const Entry& e) const { return {names.data() + e.offset, e.length}; }
  void Clear();
  // Puts the entries in plain byte order of their names.
  void SortByName();
};

// Opens directories, and lists them through the getdents64 system call. Tests replace the
// listing call (to fail part-way, to leave entry types unreported, or to swap a directory for a
// link once it has been listed) and choose how links are kept out of a path.
class DirectoryReader {
 public:
  using GetdentsFn = ssize_t (*)(int fd, void* buffer, size_t size);

  struct Options {
    GetdentsFn getdents = nullptr;  // nullptr: the real system call
    // openat2 with RESOLVE_NO_SYMLINKS, the path resolved in one call. Without it (or where the
    // kernel lacks it) the path is opened one element at a time, each with O_NOFOLLOW.
    bool use_openat2 = true;
  };

  DirectoryReader() : DirectoryReader(Options{}) {}
  explicit DirectoryReader(GetdentsFn getdents);
  explicit DirectoryReader(Options options);

  // Opens the walk's starting directory, following symbolic links anywhere in `path` (the
  // configured folder may well be reached through one). Fails with "open PATH: reason".
  Result<UniqueFd> OpenStart(const std::string& path);

  // Opens the directory `relative` (one or more names joined by "/", no "." or "..") below the
  // open directory `anchor`, following no symbolic link: a link anywhere on the way fails the
  // open with "open PATH: too many levels of symbolic links" (openat2), or "open PATH: not a
  // directory" when that element is opened by itself. `path` names the directory in the error
  // text.
  Result<UniqueFd> OpenBelow(int anchor, std::string_view relative, const std::string& path);

  // Replaces `out` with the entries of the open directory `fd`, named `path` in the error text
  // "readdirent PATH: reason" when reading fails; what was read before that stays in `out`.
  // An entry whose type the file system does not report is examined without following links;
  // one that has vanished by then is kept as kOther, just as a file system that reports types
  // lists it.
  Status List(int fd, const std::string& path, DirListing& out);

 private:
  Options options_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace backup_monitor
