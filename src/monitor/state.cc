#include "monitor/state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "absl/time/civil_time.h"
#include "base/atomic_file.h"
#include "base/file_reader.h"
#include "base/unique_fd.h"
#include "find/dates.h"

namespace backup_monitor {

const FigureGroup* Verdict::FiguresOf(std::string_view check) const {
  for (const FigureGroup& group : Figures) {
    if (group.check == check) return &group;
  }
  return nullptr;
}
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Overlapping check runs of this process load and save one after the other, never interleaved.
// The flock below does the same between processes; this lock also covers file systems on which
// flock is not enforced.
//
// A plain mutex and a condition variable rather than std::timed_mutex: libstdc++ waits for a timed
// mutex with pthread_mutex_clocklock, which the thread sanitizer does not follow, so every timed
// lock read as a race there; a condition variable's timed wait it does follow.
class StateFileLock {
 public:
  bool try_lock_until(SteadyTime deadline) {
    std::unique_lock guard(mu_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(mu_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
};

StateFileLock& StateFileMutex() {
  static StateFileLock lock;
  return lock;
}

Error LockTimedOut(const std::string& path, absl::Duration timeout) {
  return Error(fmt::format("lock {}: timed out after {}", path, absl::FormatDuration(timeout)));
}

// Takes flock `op` on `fd` by `deadline`, or fails with the time-out. flock(2) itself cannot wait
// for a limited time, so a busy lock is tried again after growing pauses (1 ms up to 50 ms): a
// save holds it for milliseconds.
//
// Best effort beyond the time-out: where the file system has no flock (ENOLCK on some network
// mounts) the state is still read and written, guarded by the process-wide lock alone, rather
// than never at all.
Status FlockUntil(int fd, int op, SteadyTime deadline, const std::string& path,
                  absl::Duration timeout) {
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(fd, op | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return {};
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) return Fail(LockTimedOut(path, timeout));
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

SteadyTime DeadlineAfter(absl::Duration timeout) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             absl::ToChronoNanoseconds(std::max(timeout, absl::ZeroDuration())));
}

// Why a state file could not be opened, when that means there is no usable file at the path
// (the day starts afresh) rather than a passing failure.
bool MeansNoUsableFile(int err) {
  switch (err) {
    case ENOENT:  // missing: the first run ever, or a new folder
    case ENOTDIR:
    case ENAMETOOLONG:  // a path that cannot name a file
    case EACCES:
    case EPERM:  // may not be read
    case ELOOP:  // a symbolic link, never followed
    case ENXIO:
    case ENODEV:  // a device without its driver
      return true;
    default:
      return false;
  }
}

// Why the file that `st` describes is never read, or nothing when it may be.
std::optional<UnusableStateFile> UnusableFor(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return UnusableStateFile{
        Error(fmt::format("{} is a symbolic link, which the daemon never follows", path))};
  }
  if (S_ISDIR(st.st_mode)) return UnusableStateFile{Error(fmt::format("{} is a directory", path))};
  if (!S_ISREG(st.st_mode)) {
    return UnusableStateFile{Error(fmt::format("{} is not a regular file", path))};
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxStateFileBytes) {
    return UnusableStateFile{
        Error(fmt::format("{} is larger than {} bytes", path, kMaxStateFileBytes))};
  }
  return std::nullopt;
}

// What is at `path`, which open(2) refused with `open_err` (one MeansNoUsableFile accepts): the
// thing itself when it can be looked at, else the refusal to look.
StateFileReading NotOpened(const std::string& path, int open_err) {
  if (open_err == ENOENT) return NoStateFile{};
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return NoStateFile{};  // removed since
    return UnusableStateFile{PathError("lstat", path, errno)};
  }
  if (std::optional<UnusableStateFile> unusable = UnusableFor(path, st)) return *unusable;
  return UnusableStateFile{PathError("open", path, open_err)};
}

// Whether the file at `path` is no longer the one `held` describes (a save replaced it, or
// removed it) since it was opened.
Result<bool> ReplacedMeanwhile(const std::string& path, const struct stat& held) {
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0) {
    if (errno == ENOENT) return true;
    return Fail(PathError("stat", path, errno));
  }
  return now.st_dev != held.st_dev || now.st_ino != held.st_ino;
}

// Writes `text` to a new file beside `path` and renames it over `path`, so that a save cut off
// by a full disk, an I/O error or a kill leaves the previous record whole: rewritten in place, the
// file would be empty or half written then, and load as a fresh day, which loses what the
// checks keep and the kept verdict and checks the day again. The new file takes `mode`, the old
// file's permissions.
Status ReplaceWith(const std::string& path, const std::string& text, mode_t mode) {
  const std::string staged = path + ".new";
  // A leftover of a save that was cut off, or anything planted there, is never written through.
  if (::unlink(staged.c_str()) != 0 && errno != ENOENT) {
    return Fail(PathError("remove", staged, errno));
  }
  UniqueFd fd(::open(staged.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
  if (!fd.valid()) return Fail(PathError("open", staged, errno));
  return FillAndRename(std::move(fd), staged, path, text, mode);
}

std::optional<absl::Time> ModTimeOf(const std::string& path, int64_t* size = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (size) *size = st.st_size;
  return absl::TimeFromTimespec(st.st_mtim);
}

}  // namespace

Result<StateFileReading> ReadStateFile(const std::string& path, absl::Duration lock_timeout) {
  const SteadyTime deadline = DeadlineAfter(lock_timeout);
  std::unique_lock lock(StateFileMutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return Fail(LockTimedOut(path, lock_timeout));
  struct stat st;
  UniqueFd fd;
  for (;;) {
    // O_NONBLOCK: a FIFO in the file's place must not hang the run in open().
    do {
      fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    } while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) {
      if (MeansNoUsableFile(errno)) return NotOpened(path, errno);
      return Fail(PathError("open", path, errno));
    }
    if (Status locked = FlockUntil(fd.get(), LOCK_SH, deadline, path, lock_timeout); !locked) {
      return Fail(locked.error());
    }
    if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
    // A save in another process that held the lock while this load waited for it has put a new
    // file in the path's place: read that one, under its own lock, not the record it replaced.
    Result<bool> replaced = ReplacedMeanwhile(path, st);
    if (!replaced) return Fail(replaced.error());
    if (!*replaced) break;
  }
  if (std::optional<UnusableStateFile> unusable = UnusableFor(path, st)) return *unusable;
  Result<std::string> bytes = ReadAllCapped(fd.get(), path, kMaxStateFileBytes);
  if (!bytes) return Fail(bytes.error());
  Result<backupState> state = DecodeState(*bytes);
  if (!state) return MalformedStateFile{Wrap(path, state.error())};
  return std::move(*state);
}

Result<backupState> loadState(const std::string& path, absl::Duration lock_timeout) {
  Result<StateFileReading> reading = ReadStateFile(path, lock_timeout);
  if (!reading) return Fail(reading.error());
  if (backupState* record = std::get_if<backupState>(&*reading)) return std::move(*record);
  return backupState{};
}

Status saveState(const std::string& path, const backupState& state, absl::Duration lock_timeout) {
  Result<std::string> text = EncodeState(state);
  if (!text) return Fail(text.error());

  const SteadyTime deadline = DeadlineAfter(lock_timeout);
  std::unique_lock lock(StateFileMutex(), std::defer_lock);
  if (!lock.try_lock_until(deadline)) return Fail(LockTimedOut(path, lock_timeout));
  // The file in place is opened only to be locked: the new record goes into a file of its own,
  // renamed over it while the lock is held.
  for (;;) {
    UniqueFd fd(::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0644));
    if (!fd.valid()) return Fail(PathError("open", path, errno));
    if (Status locked = FlockUntil(fd.get(), LOCK_EX, deadline, path, lock_timeout); !locked) {
      return locked;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
    // A device or a FIFO cannot hold the state and could block or swallow the write.
    if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
    // Another process's save replaced the file while this one waited for its lock: lock the new.
    Result<bool> replaced = ReplacedMeanwhile(path, st);
    if (!replaced) return Fail(replaced.error());
    if (*replaced) continue;
    // An existing file keeps its permissions.
    return ReplaceWith(path, *text, st.st_mode & 07777);
  }
}

std::optional<StateFileOwner> OwnerOfStateFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return StateFileOwner{st.st_uid, path, false};
  if (errno != ENOENT) return std::nullopt;
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return StateFileOwner{st.st_uid, std::move(folder), true};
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
