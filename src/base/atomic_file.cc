#include "base/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.h"

namespace backup_monitor {

Status WriteFileAtomically(const std::string& path, std::string_view text) {
  static std::atomic<uint64_t> sequence{0};
  const size_t slash = path.rfind('/');
  // The folder with its final slash, empty for a bare file name.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden and not ending in .prom: the textfile collector never reads a file being written.
  const std::string temp = fmt::format("{}.{}.{}.{}.tmp", folder, base, ::getpid(),
                                       sequence.fetch_add(1, std::memory_order_relaxed));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.valid()) return Fail(PathError("write", path, errno));
  // The mode must not depend on the daemon's umask: node_exporter runs as another user.
  return FillAndRename(std::move(fd), temp, path, text, 0644);
}

Status FillAndRename(UniqueFd fd, const std::string& temp, const std::string& path,
                     std::string_view text, mode_t mode) {
  Status written = [&]() -> Status {
    if (::fchmod(fd.get(), mode) != 0) return Fail(PathError("chmod", path, errno));
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(PathError("write", path, errno));
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return Fail(PathError("sync", path, errno));
    if (::close(fd.release()) != 0) return Fail(PathError("close", path, errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return Fail(PathError("rename", path, errno));
    return {};
  }();
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace backup_monitor
