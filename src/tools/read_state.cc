#include "tools/read_state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/file_reader.h"
#include "base/unique_fd.h"

namespace backup_monitor {
namespace {

// Why the file at `path`, which loadState gave no record for, cannot be used; or its record,
// when it has become readable since.
StateReading WhyUnusable(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail(PathError("lstat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return Fail(fmt::format("{} is a symbolic link, which the daemon never follows", path));
  }
  if (S_ISDIR(st.st_mode)) return Fail(fmt::format("{} is a directory", path));
  if (!S_ISREG(st.st_mode)) return Fail(fmt::format("{} is not a regular file", path));
  if (static_cast<uint64_t>(st.st_size) > kMaxStateFileBytes) {
    return Fail(fmt::format("{} is larger than {} bytes", path, kMaxStateFileBytes));
  }
  // Read without the lock: loadState has just found the file unusable under it, and this read
  // only says why. O_NONBLOCK: a FIFO put there meanwhile must not hang the agent.
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!fd.valid()) return Fail(PathError("open", path, errno));
  Result<std::string> bytes = ReadAllCapped(fd.get(), path, kMaxStateFileBytes);
  if (!bytes) return Fail(bytes.error());
  Result<backupState> state = DecodeState(*bytes);
  if (!state) return Fail(Wrap(path, state.error()));
  return std::optional<backupState>(std::move(*state));
}

}  // namespace

StateReading ReadStateForReport(const std::string& path, absl::Duration lock_timeout) {
  Result<backupState> loaded = loadState(path, lock_timeout);
  if (!loaded) return Fail(loaded.error());
  // A record that a file gave always has its date; a fresh one stands in for a missing or an
  // unusable file.
  if (!loaded->Date.empty()) return std::optional<backupState>(std::move(*loaded));
  return WhyUnusable(path);
}

}  // namespace backup_monitor
