// Small real file trees for the monitor's tests: a private temporary folder, files of a given
// size and modification time, and a child process with a private mount table for the cases
// (read-only or full file systems) that only a mount can show. Tests only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "absl/time/time.h"

namespace backup_monitor::testing {

class TempDir {
 public:
  // In memory where the machine has /dev/shm: the state file's fsync then costs nothing.
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "bm-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `size` bytes to `path` (parents created) and sets its modification time.
inline void MakeFile(const std::string& path, size_t size, absl::Time mtime) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  const timespec times[2] = {absl::ToTimespec(mtime), absl::ToTimespec(mtime)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` in a forked child, for what must not touch this process (limits, mounts), and
// returns what `body` returned.
inline std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "SKIP: pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "SKIP: fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(child did not exit cleanly)";
  return out;
}

// Runs `body` in a forked child whose mount table is private, so that it may mount without
// touching the machine's view; returns what `body` returned, or "SKIP: ..." when the child
// cannot get a private mount table (no privilege to mount).
inline std::string RunWithPrivateMounts(const std::function<std::string()>& body) {
  return RunInChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "SKIP: no private mount namespace";
    }
    return body();
  });
}

// Another process that holds flock(2) `op` (LOCK_SH or LOCK_EX) on `path` until this object is
// destroyed, as a stuck companion tool or a second daemon would. One at a time: a second one
// would inherit the first one's end of the pipe that tells it to let go.
class OtherProcessLock {
 public:
  OtherProcessLock(const std::string& path, int op) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char c = fd >= 0 && ::flock(fd, op) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // end of file once the parent lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 'n';
    if (pid_ > 0 && ::read(ready[0], &c, 1) == 1) locked_ = c == 'y';
    ::close(ready[0]);
    release_ = release[1];
  }
  ~OtherProcessLock() { Release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  bool locked() const { return locked_; }
  void Release() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace backup_monitor::testing
