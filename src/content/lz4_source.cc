// lz4 frames with liblz4's frame decoder, which checks each block's checksum and the frame's
// content checksum where the frame carries them, reads frames one after the other and passes over
// skippable frames.
#include <lz4frame.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "content/decoders.h"
#include "content/decoding_source.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using content_text::kLz4;

// As for zstd: a failing call does not tell how far it read, so the input goes in in slices.
constexpr size_t kSliceSize = 16 << 10;

struct FreeContext {
  void operator()(LZ4F_dctx* dctx) const { LZ4F_freeDecompressionContext(dctx); }
};

std::unique_ptr<LZ4F_dctx, FreeContext> MakeContext() {
  LZ4F_dctx* dctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) return nullptr;
  return std::unique_ptr<LZ4F_dctx, FreeContext>(dctx);
}

class Lz4Source final : public DecodingSource {
 public:
  Lz4Source(ByteSource& input, DecodeBudget& budget)
      : DecodingSource(input, budget), dctx_(MakeContext()) {}

 private:
  Result<size_t> Decode(uint8_t* out, size_t capacity) override;

  std::unique_ptr<LZ4F_dctx, FreeContext> dctx_;
  std::span<const uint8_t> block_;
  size_t used_ = 0;
  int64_t block_start_ = 0;
  bool at_end_ = false;
  // What the last call said: 0 once a frame is decoded, checked and flushed to its end.
  size_t frame_left_ = 1;
  bool flush_pending_ = false;
};

Result<size_t> Lz4Source::Decode(uint8_t* out, size_t capacity) {
  if (dctx_ == nullptr) return Fail(content_text::FaultAt(kLz4, "out of memory", 0));
  size_t filled = 0;
  for (;;) {
    if (used_ == block_.size() && !flush_pending_) {
      // A frame decoded to its end where the input ends is complete.
      if (at_end_) {
        if (frame_left_ != 0 && filled == 0) {
          return Fail(content_text::UnexpectedEnd(kLz4, input_.offset()));
        }
        return filled;
      }
      auto block = input_.Next();
      if (!block) return Fail(block.error());
      at_end_ = block->empty();
      block_ = *block;
      used_ = 0;
      block_start_ = input_.offset() - static_cast<int64_t>(block_.size());
      continue;
    }
    size_t in_size = std::min(kSliceSize, block_.size() - used_);
    size_t out_size = capacity - filled;
    const size_t ret =
        LZ4F_decompress(dctx_.get(), out + filled, &out_size, block_.data() + used_, &in_size,
                        /*dOptPtr=*/nullptr);
    const bool stuck = in_size == 0 && out_size == 0 && used_ < block_.size();
    if (LZ4F_isError(ret) || stuck) {
      // The library's names ("ERROR_contentChecksum_invalid") are not for operators.
      const bool checksum = !stuck && std::string_view(LZ4F_getErrorName(ret)).find("Checksum") !=
                                          std::string_view::npos;
      return FaultAfter(
          filled, Error(content_text::FaultAt(
                      kLz4, checksum ? content_text::kChecksumMismatch : content_text::kCorruptData,
                      block_start_ + static_cast<int64_t>(used_))));
    }
    used_ += in_size;
    filled += out_size;
    frame_left_ = ret;
    // 0 says the frame is flushed to its end: asking again would start the next frame.
    flush_pending_ = filled == capacity && ret != 0;
    if (filled == capacity) return filled;
  }
}

}  // namespace

std::unique_ptr<ByteSource> Lz4Decoder(ByteSource& input, DecodeBudget& budget) {
  return std::make_unique<Lz4Source>(input, budget);
}

}  // namespace backup_monitor
