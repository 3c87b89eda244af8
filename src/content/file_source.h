// The file side of the content check: one front-to-back pass in large blocks that leaves the page
// cache as it found it. The kernel is told the reading is sequential (more read-ahead), and every
// few MiB the pages already consumed are dropped, so a 50 GiB dump does not push the database's
// pages out of the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "content/byte_source.h"

namespace backup_monitor {

class FileSource : public ByteSource {
 public:
  // Bytes per read(2): large enough that system calls cost nothing next to decoding, small enough
  // that the buffer is no burden (measured with bench/verify_vs_tools.sh).
  static constexpr size_t kBlockSize = 1 << 20;
  // How far the reader gets ahead of the last drop of cached pages. The cache holds more than
  // this: the kernel reads ahead of us up to twice its read-ahead window, which the sequential
  // advice doubles (32 MiB on a disk with read_ahead_kb 8192), however large the file.
  static constexpr int64_t kDropEvery = 8 << 20;

  // Opens `path` for reading; the Error reads "open: <reason>". `progress`, when given, follows
  // bytes_read() as the reads return.
  static Result<std::unique_ptr<FileSource>> Open(const std::string& path,
                                                  std::atomic<int64_t>* progress = nullptr);
  // Drops the file's pages that are left behind the reader or read ahead of it.
  ~FileSource() override;

  Result<std::span<const uint8_t>> Next() override;
  void PutBack(size_t count) override;
  bool SkipToLast(int64_t tail) override;
  int64_t offset() const override { return file_pos_ - static_cast<int64_t>(block_len_ - used_); }
  int64_t bytes_read() const override { return bytes_read_; }
  // The file's size when it was opened (0 for what is not a regular file).
  int64_t size() const { return size_; }

 private:
  FileSource(UniqueFd fd, int64_t size, std::atomic<int64_t>* progress);
  void DropConsumed();

  UniqueFd fd_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t block_len_ = 0;    // bytes in buffer_
  size_t used_ = 0;         // of them handed out
  int64_t file_pos_ = 0;    // offset of the next read(2)
  int64_t dropped_to_ = 0;  // pages before this offset were dropped
  int64_t bytes_read_ = 0;
  int64_t size_;
  std::atomic<int64_t>* progress_;
};

}  // namespace backup_monitor
