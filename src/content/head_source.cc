/*
 * Head fills head_ from the input up to kHeadBytes, returning each block's unused tail to the
 * input with PutBack. Next then hands out the unread part of head_ as one block before reading the
 * input again. last_from_head_ tells PutBack whether to rewind within head_ or in the input, and
 * offset() subtracts the unread head bytes from the input's position.
 */
#include "content/head_source.h"

namespace backup_monitor {
namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::span<const uint8_t>> HeadSource::Head() {
  while (head_.size() < kHeadBytes) {
    auto block = input_.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) break;
    const size_t take = std::min(block->size(), kHeadBytes - head_.size());
    head_.append(reinterpret_cast<const char*>(block->data()), take);
    input_.PutBack(block->size() - take);
  }
  return Bytes(head_);
}

Result<std::span<const uint8_t>> HeadSource::Next() {
  if (head_used_ < head_.size()) {
    const std::span<const uint8_t> rest = Bytes(head_).subspan(head_used_);
    head_used_ = head_.size();
    last_from_head_ = true;
    return rest;
  }
  last_from_head_ = false;
  return input_.Next();
}

void HeadSource::PutBack(size_t count) {
  if (last_from_head_) {
    // Rewinds within head_, so the next Next() returns those bytes again.
    head_used_ -= std::min(count, head_used_);
  } else {
    input_.PutBack(count);
  }
}

bool HeadSource::SkipToLast(int64_t tail) {
  // Only once the head is handed out: the input's position is then ours.
  if (head_used_ < head_.size()) return false;
  last_from_head_ = false;
  return input_.SkipToLast(tail);
}

int64_t HeadSource::offset() const {
  return input_.offset() - static_cast<int64_t>(head_.size() - head_used_);
}

}  // namespace backup_monitor
