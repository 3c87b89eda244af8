// zstd with libzstd's streaming decoder, which verifies each frame's content checksum where the
// frame carries one, passes over skippable frames and reads frames one after the other.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "content/decoders.h"
#include "content/decoding_source.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using content_text::kZstd;

// A failing call tells neither how far it read nor what it decoded, so input goes in in slices:
// the fault's offset is where its slice began.
constexpr size_t kSliceSize = 16 << 10;

// The window sizes a frame may declare: 1 KiB to 2 GiB on 64-bit hosts.
constexpr int kWindowLogMin = 10;
constexpr int kWindowLogMax = 31;

// The window a frame's header declares, from its Window_Descriptor; 0 when `head` does not hold
// one (a single-segment frame, or a header split across blocks).
uint64_t DeclaredWindow(std::span<const uint8_t> head) {
  constexpr uint8_t kMagic[] = {0x28, 0xb5, 0x2f, 0xfd};
  if (head.size() < 6 || !std::equal(std::begin(kMagic), std::end(kMagic), head.begin())) return 0;
  const uint8_t descriptor = head[4];
  if ((descriptor & 0x20) != 0) return 0;  // single segment: the window is the content size
  const int exponent = head[5] >> 3;
  const uint64_t base = uint64_t{1} << (kWindowLogMin + exponent);
  return base + (base / 8) * (head[5] & 7);
}

struct FreeDctx {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

class ZstdSource final : public DecodingSource {
 public:
  ZstdSource(ByteSource& input, DecodeBudget& budget)
      : DecodingSource(input, budget), dctx_(ZSTD_createDCtx()) {
    // The window a frame may ask for, as a power of two within the budget's memory: a larger one
    // is refused by the decoder, never allocated.
    const uint64_t memory = std::max<uint64_t>(budget.memory(), uint64_t{1} << kWindowLogMin);
    window_log_max_ = std::min(static_cast<int>(std::bit_width(memory)) - 1, kWindowLogMax);
    if (dctx_ != nullptr) ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, window_log_max_);
  }

 private:
  Result<size_t> Decode(uint8_t* out, size_t capacity) override;
  Error WindowRefused(std::span<const uint8_t> frame_head);

  std::unique_ptr<ZSTD_DCtx, FreeDctx> dctx_;
  int window_log_max_;
  std::span<const uint8_t> block_;  // input at hand
  size_t used_ = 0;                 // of block_
  int64_t block_start_ = 0;         // offset of block_ in the input
  bool at_end_ = false;
  // What the last call said: 0 once a frame is decoded, checked and flushed to its end.
  size_t frame_left_ = 1;
  // The last call filled the output: the decoder may hold more to flush without new input.
  bool flush_pending_ = false;
  bool first_call_ = true;
};

Error ZstdSource::WindowRefused(std::span<const uint8_t> frame_head) {
  const uint64_t limit = uint64_t{1} << window_log_max_;
  if (const uint64_t window = DeclaredWindow(frame_head); window > limit) {
    return budget_.Refuse("needs a " + MemoryText(window) + " window; the limit is " +
                          MemoryText(limit));
  }
  return budget_.Refuse("needs a window larger than the limit of " + MemoryText(limit));
}

Result<size_t> ZstdSource::Decode(uint8_t* out, size_t capacity) {
  if (dctx_ == nullptr) return Fail(content_text::FaultAt(kZstd, "out of memory", 0));
  ZSTD_outBuffer output{out, capacity, 0};
  for (;;) {
    if (used_ == block_.size() && !flush_pending_) {
      // The input ends where the file ends: a frame that was decoded to its end is complete,
      // whatever the decoder would say if asked again with nothing.
      if (at_end_) {
        if (frame_left_ != 0 && output.pos == 0) {
          return Fail(content_text::UnexpectedEnd(kZstd, input_.offset()));
        }
        return output.pos;
      }
      auto block = input_.Next();
      if (!block) return Fail(block.error());
      at_end_ = block->empty();
      block_ = *block;
      used_ = 0;
      block_start_ = input_.offset() - static_cast<int64_t>(block_.size());
      continue;
    }
    const size_t slice = std::min(kSliceSize, block_.size() - used_);
    ZSTD_inBuffer in{block_.data() + used_, slice, 0};
    const std::span<const uint8_t> frame_head(block_.data() + used_, slice);
    const bool frame_starts = frame_left_ == 0 || first_call_;
    first_call_ = false;
    const size_t prior = output.pos;
    const size_t ret = ZSTD_decompressStream(dctx_.get(), &output, &in);
    if (ZSTD_isError(ret)) {
      if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
        return std::unexpected(
            WindowRefused(frame_starts ? frame_head : std::span<const uint8_t>{}));
      }
      // What the failing call decoded is not to be trusted; what the slices before it decoded is.
      return FaultAfter(prior,
                        Error(content_text::FaultAt(kZstd, LowerFirstLetter(ZSTD_getErrorName(ret)),
                                                    block_start_ + static_cast<int64_t>(used_))));
    }
    used_ += in.pos;
    frame_left_ = ret;
    // 0 says the frame is flushed to its end: asking again would start the next frame.
    flush_pending_ = output.pos == output.size && ret != 0;
    if (output.pos == output.size) return output.pos;
  }
}

}  // namespace

std::unique_ptr<ByteSource> ZstdDecoder(ByteSource& input, DecodeBudget& budget) {
  return std::make_unique<ZstdSource>(input, budget);
}

}  // namespace backup_monitor
