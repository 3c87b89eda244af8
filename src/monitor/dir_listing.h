// Reading the entries of one directory in bulk, with one reused buffer and one allocation for all
// names, so that walking large trees costs little more than the system calls themselves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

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

// Lists directories through the getdents64 system call, or through a stand-in for tests that need
// a listing to fail part-way or to leave entry types unreported.
class DirectoryReader {
 public:
  using GetdentsFn = ssize_t (*)(int fd, void* buffer, size_t size);

  // nullptr: the real system call.
  explicit DirectoryReader(GetdentsFn getdents = nullptr);

  // Replaces `out` with the entries of directory `path`. `follow_last` says whether a symbolic
  // link as the last element of `path` may be followed (only the walk's starting point may).
  // Fails with "open PATH: reason" when the directory cannot be opened and with
  // "readdirent PATH: reason" when reading it fails; what was read before that stays in `out`.
  // An entry whose type the file system does not report is examined without following links.
  Status Read(const std::string& path, bool follow_last, DirListing& out);

 private:
  GetdentsFn getdents_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace backup_monitor
