#include "monitor/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace backup_monitor {
namespace {

// Large enough that most directories take one system call, small enough to keep around.
constexpr size_t kBufferSize = size_t{64} * 1024;

ssize_t SystemGetdents(int fd, void* buffer, size_t size) { return ::getdents64(fd, buffer, size); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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
    : getdents_(getdents ? getdents : &SystemGetdents), buffer_(new char[kBufferSize]) {}

Status DirectoryReader::Read(const std::string& path, bool follow_last, DirListing& out) {
  out.Clear();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  // Guards against a directory swapped for a symbolic link after it was listed.
  if (!follow_last) flags |= O_NOFOLLOW;
  int raw;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Fail(PathError("open", path, errno));
  const UniqueFd fd(raw);

  for (;;) {
    const ssize_t n = getdents_(fd.get(), buffer_.get(), kBufferSize);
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
        // Only file systems that do not report types cost an extra call per entry.
        struct stat st;
        if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          entry.kind = DirListing::Kind::kUnexamined;
          entry.error = errno;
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
