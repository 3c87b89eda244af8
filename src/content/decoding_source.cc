/*
 * Turns a subclass's Decode calls into ByteSource blocks. Next fills one buffer until it is full,
 * the stream ends or a fault is met, and counts each call's output against the budget. A fault met
 * after some bytes waits in pending_ and comes with the call after those bytes.
 */
#include "content/decoding_source.h"

#include <algorithm>
#include <string_view>

namespace backup_monitor {

// Returns npos for an empty span as well as for one of zeros only.
size_t FirstNonZero(std::span<const uint8_t> bytes) {
  const auto found = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
  return found == bytes.end() ? std::string_view::npos : static_cast<size_t>(found - bytes.begin());
}

DecodingSource::DecodingSource(ByteSource& input, DecodeBudget& budget)
    : input_(input), budget_(budget), buffer_(std::make_unique<uint8_t[]>(kBlockSize)) {}

Result<std::span<const uint8_t>> DecodingSource::Next() {
  // Bytes put back since the last block come out again before anything new is decoded.
  if (used_ < block_len_) {
    const std::span<const uint8_t> rest(buffer_.get() + used_, block_len_ - used_);
    used_ = block_len_;
    return rest;
  }
  if (pending_) return Fail(*pending_);
  size_t filled = 0;
  while (filled < kBlockSize && !ended_ && !pending_) {
    auto got = Decode(buffer_.get() + filled, kBlockSize - filled);
    if (got) {
      ended_ = *got == 0;
      filled += *got;
      // These bytes are already counted in filled, so a refusal still hands them out and is
      // returned with the next call.
      if (auto spent = budget_.Spend(*got); !spent) got = std::unexpected(spent.error());
    }
    if (!got) {
      if (filled == 0) return Fail(got.error());
      pending_ = got.error();
      break;
    }
  }
  decoded_ += static_cast<int64_t>(filled);
  block_len_ = filled;
  used_ = filled;
  return std::span<const uint8_t>(buffer_.get(), filled);
}

Result<size_t> DecodingSource::FaultAfter(size_t produced, Error fault) {
  if (produced == 0) return Fail(std::move(fault));
  pending_ = std::move(fault);
  return produced;
}

void DecodingSource::PutBack(size_t count) { used_ -= std::min(count, used_); }

}  // namespace backup_monitor
