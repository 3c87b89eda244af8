#include "monitor/state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "absl/time/civil_time.h"
#include "monitor/dates.h"

namespace backup_monitor {
namespace {

// Overlapping check runs of this process load and save one after the other, never interleaved.
// The flock below does the same between processes; this lock also covers file systems on which
// flock is not enforced.
std::mutex& StateFileLock() {
  static std::mutex mu;
  return mu;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that the caller sees close's own failure.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Best effort: where the file system has no flock (ENOLCK on some network mounts) the state is
// still read and written, guarded by the process-wide lock alone, rather than never at all.
void Flock(int fd, int op) {
  while (::flock(fd, op) != 0 && errno == EINTR) {
  }
}

// The file's bytes, or nothing when it cannot be read as a state file.
std::optional<std::string> ReadStateFile(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the run in open().
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  Flock(fd.get(), LOCK_SH);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > kMaxStateFileBytes) return std::nullopt;
  // Sized by fstat, plus one byte to notice a file that grew since; grown as needed up to one
  // byte past the limit.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxStateFileBytes) break;
      bytes.resize(std::min(bytes.size() * 2, kMaxStateFileBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxStateFileBytes) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

std::optional<absl::Time> ModTimeOf(const std::string& path, int64_t* size = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (size) *size = st.st_size;
  return absl::TimeFromTimespec(st.st_mtim);
}

}  // namespace

backupState loadState(const std::string& path) {
  std::optional<std::string> bytes;
  {
    std::lock_guard lock(StateFileLock());
    bytes = ReadStateFile(path);
  }
  if (!bytes) return backupState{};
  Result<backupState> state = decodeState(*bytes);
  if (!state) return backupState{};
  return std::move(*state);
}

Status saveState(const std::string& path, const backupState& state) {
  Result<std::string> text = encodeState(state);
  if (!text) return Fail(text.error());

  std::lock_guard lock(StateFileLock());
  // Not O_TRUNC: the file is cut only once the exclusive lock is held, so a reader holding the
  // shared lock never sees it empty.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  Flock(fd.get(), LOCK_EX);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  // A device or a FIFO cannot hold the state and could block or swallow the write.
  if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
  if (::ftruncate(fd.get(), 0) != 0) return Fail(PathError("truncate", path, errno));
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t n = ::write(fd.get(), text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("write", path, errno));
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return Fail(PathError("sync", path, errno));
  if (fd.Close() != 0) return Fail(PathError("close", path, errno));
  return {};
}

Snapshot takeSnapshot(const std::vector<std::string>& files, const Clock& clock) {
  const absl::TimeZone zone = clock.LocalZone();
  Snapshot snapshot;
  for (const std::string& path : files) {
    int64_t size = 0;
    const std::optional<absl::Time> mtime = ModTimeOf(path, &size);
    if (!mtime) continue;
    snapshot[path] = fileSnapshot{size, ZonedTime{*mtime, zone.At(*mtime).offset}};
  }
  return snapshot;
}

bool snapshotsEqual(const Snapshot& stored, const Snapshot& current) {
  if (stored.size() != current.size()) return false;
  for (const auto& [path, snap] : stored) {
    const auto it = current.find(path);
    if (it == current.end()) return false;
    if (it->second.Size != snap.Size || it->second.ModTime.Instant != snap.ModTime.Instant) {
      return false;
    }
  }
  return true;
}

bool hasFilesModifiedToday(const std::vector<std::string>& files, const Clock& clock) {
  const std::string today = todayStr(clock);
  const absl::TimeZone zone = clock.LocalZone();
  for (const std::string& path : files) {
    const std::optional<absl::Time> mtime = ModTimeOf(path);
    if (!mtime) continue;
    const absl::CivilDay day = absl::ToCivilDay(*mtime, zone);
    if (fmt::format("{:04d}-{:02d}-{:02d}", day.year(), day.month(), day.day()) == today) {
      return true;
    }
  }
  return false;
}

}  // namespace backup_monitor
