/*
 * MemorySource cuts a byte span into blocks. It tracks the position, the size of the last block
 * for PutBack, and the furthest position handed out, so bytes_read counts each byte once even when
 * it is put back and handed out again.
 */
#include "content/byte_source.h"

#include <algorithm>

namespace backup_monitor {

MemorySource::MemorySource(std::string_view bytes, size_t block_size)
    : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      block_size_(std::max<size_t>(block_size, kMinBlockSize)) {}

Result<std::span<const uint8_t>> MemorySource::Next() {
  const size_t count = std::min(block_size_, bytes_.size() - pos_);
  const std::span<const uint8_t> block = bytes_.subspan(pos_, count);
  pos_ += count;
  last_block_ = count;
  if (pos_ > high_) {
    // Only bytes past the old high mark count: with high_ at 10, a put-back to 6 and a block of 8,
    // pos_ is 14 and read_ gains 14 - max(10, 6) = 4.
    read_ += pos_ - std::max(high_, pos_ - count);
    high_ = pos_;
  }
  return block;
}

void MemorySource::PutBack(size_t count) {
  count = std::min(count, last_block_);
  pos_ -= count;
  last_block_ -= count;
}

bool MemorySource::SkipToLast(int64_t tail) {
  const size_t keep = static_cast<size_t>(std::max<int64_t>(tail, 0));
  // A negative tail counts as 0, and nothing moves when no more than `keep` bytes remain.
  if (bytes_.size() - pos_ <= keep) return false;
  pos_ = bytes_.size() - keep;
  // Skipped bytes raise high_ without adding to read_, so they never count as read; zeroing
  // last_block_ stops PutBack from reaching back across the jump.
  high_ = std::max(high_, pos_);
  last_block_ = 0;
  return true;
}

}  // namespace backup_monitor
