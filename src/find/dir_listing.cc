#include "find/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace backup_monitor {
namespace {

// Large enough that most directories take one system call, small enough to keep around.
constexpr size_t kBufferSize = size_t{64} * 1024;

// Every directory of a walk is opened for listing; O_NOCTTY because a name could be a terminal
// swapped in after the listing.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

ssize_t SystemGetdents(int fd, void* buffer, size_t size) { return ::getdents64(fd, buffer, size); }

// Cleared once the kernel has said it has no openat2 (before Linux 5.6), so that later opens go
// straight to the one-element-at-a-time way.
std::atomic<bool> g_kernel_has_openat2{true};

int OpenAtRetrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One element at a time, each opened with O_NOFOLLOW relative to the one before, so no element
// can be a link; -1 with errno as the failing step left it.
int OpenElementByElement(int anchor, std::string_view relative) {
  UniqueFd current;
  int at = anchor;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(relative.find('/', begin), relative.size());
    const std::string name(relative.substr(begin, end - begin));
    const int fd = OpenAtRetrying(at, name.c_str(), kDirFlags | O_NOFOLLOW);
    if (fd < 0) return -1;
    current.reset(fd);
    at = fd;
    if (end == relative.size()) return current.release();
    begin = end + 1;
  }
}

// -1 with errno ENOSYS (or EPERM from a sandbox that filters unknown system calls) where the
// kernel does not offer openat2.
int OpenAt2NoSymlinks(int anchor, const std::string& relative) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(kDirFlags | O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, anchor, relative.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

}  // namespace

void DirListing::Clear() {
  names.clear();
  entries.clear();
}

void DirListing::SortByName() {
  std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
    // string_view compares bytes as unsigned values: plain byte order, no locale.
    return Name(a) < Name(b);
  });
}

DirectoryReader::DirectoryReader(GetdentsFn getdents)
    : DirectoryReader([getdents] {
        Options options;
        options.getdents = getdents;
        return options;
      }()) {}

DirectoryReader::DirectoryReader(Options options)
    : options_(std::move(options)), buffer_(new char[kBufferSize]) {
  if (!options_.getdents) options_.getdents = &SystemGetdents;
}

Result<UniqueFd> DirectoryReader::OpenStart(const std::string& path) {
  const int fd = OpenAtRetrying(AT_FDCWD, path.c_str(), kDirFlags);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return UniqueFd(fd);
}

Result<UniqueFd> DirectoryReader::OpenBelow(int anchor, std::string_view relative,
                                            const std::string& path) {
  int fd = -1;
  bool resolved = false;
  // One name needs no openat2: O_NOFOLLOW covers its only element.
  if (options_.use_openat2 && relative.find('/') != std::string_view::npos &&
      g_kernel_has_openat2.load(std::memory_order_relaxed)) {
    fd = OpenAt2NoSymlinks(anchor, std::string(relative));
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
      resolved = true;
    } else if (errno == ENOSYS) {
      g_kernel_has_openat2.store(false, std::memory_order_relaxed);
    }
  }
  if (!resolved) fd = OpenElementByElement(anchor, relative);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return UniqueFd(fd);
}

Status DirectoryReader::List(int fd, const std::string& path, DirListing& out) {
  out.Clear();
  for (;;) {
    const ssize_t n = options_.getdents(fd, buffer_.get(), kBufferSize);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("readdirent", path, errno));
    }
    for (ssize_t pos = 0; pos < n;) {
      // The records are packed and aligned by the kernel; copy the header to stay clear of any
      // alignment assumption.
      struct dirent64 head;
      std::memcpy(&head, buffer_.get() + pos, offsetof(struct dirent64, d_name));
      const char* name = buffer_.get() + pos + offsetof(struct dirent64, d_name);
      pos += head.d_reclen;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      const size_t length = std::strlen(name);

      DirListing::Entry entry{out.names.size(), static_cast<uint32_t>(length),
                              DirListing::Kind::kOther, 0};
      if (head.d_type == DT_DIR) {
        entry.kind = DirListing::Kind::kDirectory;
      } else if (head.d_type == DT_UNKNOWN) {
        // Only file systems that do not report types cost an extra call per entry. An entry
        // gone by now stays kOther: a file system that reports types would have listed it as
        // whatever it was, and the walk treats it the same either way.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) {
            entry.kind = DirListing::Kind::kUnexamined;
            entry.error = errno;
          }
        } else if (S_ISDIR(st.st_mode)) {
          entry.kind = DirListing::Kind::kDirectory;
        }
      }
      out.names.append(name, length);
      out.entries.push_back(entry);
    }
  }
}

}  // namespace backup_monitor
