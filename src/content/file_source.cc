#include "content/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace backup_monitor {

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path,
                                                     std::atomic<int64_t>* progress) {
  // O_NONBLOCK: a FIFO in the backup folder must not hold the check until some writer comes; a
  // regular file's reads do not heed it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return Fail("open: " + ErrnoText(errno));
  // Advice only: a file system that ignores it reads the file all the same.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  struct stat st {};
  const int64_t size = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
  return std::unique_ptr<FileSource>(new FileSource(std::move(fd), size, progress));
}

FileSource::FileSource(UniqueFd fd, int64_t size, std::atomic<int64_t>* progress)
    : fd_(std::move(fd)),
      buffer_(std::make_unique<uint8_t[]>(kBlockSize)),
      size_(size),
      progress_(progress) {}

FileSource::~FileSource() {
  // To the end of the file (length 0): a check that stopped early leaves no read-ahead behind.
  ::posix_fadvise(fd_.get(), dropped_to_, 0, POSIX_FADV_DONTNEED);
}

Result<std::span<const uint8_t>> FileSource::Next() {
  if (used_ < block_len_) {
    const std::span<const uint8_t> rest(buffer_.get() + used_, block_len_ - used_);
    used_ = block_len_;
    return rest;
  }
  // A full block unless the file ends: a short read(2) is not the end of the file.
  size_t filled = 0;
  while (filled < kBlockSize) {
    const ssize_t got = ::read(fd_.get(), buffer_.get() + filled, kBlockSize - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail("read: " + ErrnoText(errno));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    if (progress_ != nullptr) progress_->fetch_add(got, std::memory_order_relaxed);
  }
  file_pos_ += static_cast<int64_t>(filled);
  bytes_read_ += static_cast<int64_t>(filled);
  block_len_ = filled;
  used_ = filled;
  if (file_pos_ - dropped_to_ >= kDropEvery) DropConsumed();
  return std::span<const uint8_t>(buffer_.get(), filled);
}

void FileSource::PutBack(size_t count) { used_ -= std::min(count, used_); }

bool FileSource::SkipToLast(int64_t tail) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t target = st.st_size - tail;
  if (target <= offset()) return false;
  if (::lseek(fd_.get(), target, SEEK_SET) < 0) return false;
  DropConsumed();
  file_pos_ = target;
  dropped_to_ = target;
  block_len_ = 0;
  used_ = 0;
  return true;
}

void FileSource::DropConsumed() {
  // The bytes read are in our buffer or behind us: the cache has no use for them.
  if (file_pos_ > dropped_to_) {
    ::posix_fadvise(fd_.get(), dropped_to_, file_pos_ - dropped_to_, POSIX_FADV_DONTNEED);
    dropped_to_ = file_pos_;
  }
}

}  // namespace backup_monitor
