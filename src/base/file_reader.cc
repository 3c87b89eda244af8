#include "base/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

// The first buffer when the size is not known in advance (a pipe, a device, /proc).
constexpr size_t kFirstChunk = size_t{64} * 1024;

}  // namespace

Result<std::string> ReadAllCapped(int fd, const std::string& path, size_t max_bytes) {
  // The buffer never grows beyond one byte past the cap: that byte shows a file too large.
  const size_t ceiling = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
  // One byte more than the status says, to see the end (or a file that grew) without a second
  // allocation.
  size_t first = kFirstChunk;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < ceiling) {
    first = static_cast<size_t>(st.st_size) + 1;
  }
  std::string bytes(std::min(first, ceiling), '\0');
  size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > max_bytes) return Fail(PathError("read", path, EFBIG));
      bytes.resize(std::min(std::max(bytes.size() * 2, kFirstChunk), ceiling));
    }
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > max_bytes) return Fail(PathError("read", path, EFBIG));
  bytes.resize(got);
  return bytes;
}

Result<std::string> ReadFileCapped(const std::string& path, size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(PathError("open", path, errno));
  return ReadAllCapped(fd.get(), path, max_bytes);
}

}  // namespace backup_monitor
