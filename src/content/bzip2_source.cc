// bzip2 with libbz2, which checks every block's CRC and each stream's combined CRC. lbzip2 and
// pbzip2 write one stream per chunk of input, one after the other; bzip2 itself reads such files
// whole, and so do we.
#include <bzlib.h>

#include <memory>

#include "content/decoders.h"
#include "content/decoding_source.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using content_text::FaultAt;
using content_text::kBzip2;

// A phase machine around libbz2: open a stream, decompress it, and at each stream end let the next
// input byte choose between another stream, zero padding or trailing data.
class Bzip2Source final : public DecodingSource {
 public:
  Bzip2Source(ByteSource& input, DecodeBudget& budget) : DecodingSource(input, budget) {}
  // Frees libbz2's state if a stream is still open when the source goes away.
  ~Bzip2Source() override { End(); }
  // Copies are deleted, since a copy would end the same libbz2 state twice.
  Bzip2Source(const Bzip2Source&) = delete;
  Bzip2Source& operator=(const Bzip2Source&) = delete;

 private:
  enum class Phase { kStreamStart, kStream, kPadding, kDone };

  Result<size_t> Decode(uint8_t* out, size_t capacity) override;
  void End() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
    open_ = false;
  }
  // Offset in the input of the next byte not yet given to libbz2: the input's offset less what in_
  // still holds.
  int64_t consumed() const { return input_.offset() - static_cast<int64_t>(in_.size()); }

  bz_stream stream_{};
  bool open_ = false;
  Phase phase_ = Phase::kStreamStart;
  bool first_stream_ = true;
  // The part of the input block libbz2 has not taken yet; it lasts across Decode calls, so one
  // block can feed several output buffers.
  std::span<const uint8_t> in_;
  // Set once Next returned an empty block; no further Next call is made after that.
  bool at_end_ = false;
};

Result<size_t> Bzip2Source::Decode(uint8_t* out, size_t capacity) {
  for (;;) {
    if (phase_ == Phase::kDone) return 0;
    if (in_.empty() && !at_end_) {
      auto block = input_.Next();
      if (!block) return Fail(block.error());
      at_end_ = block->empty();
      in_ = *block;
    }
    switch (phase_) {
      case Phase::kStreamStart:
        if (in_.empty()) {
          // An input with no stream at all is cut short, while an end after a finished stream is a
          // clean end.
          if (first_stream_) return Fail(content_text::UnexpectedEnd(kBzip2, input_.offset()));
          phase_ = Phase::kDone;
          continue;
        }
        // After a finished stream, a zero byte starts padding.
        if (!first_stream_ && in_[0] == 0) {
          phase_ = Phase::kPadding;
          continue;
        }
        // Any byte other than the 'B' that opens a stream header is trailing data at consumed().
        if (!first_stream_ && in_[0] != 'B') {
          return Fail(FaultAt(kBzip2, content_text::kUnexpectedDataAfterLastStream, consumed()));
        }
        // A zeroed struct leaves the allocator fields null, so libbz2 uses its default allocator;
        // the init arguments ask for no verbose output and the normal, not the small-memory, mode.
        stream_ = bz_stream{};
        if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
          return Fail(FaultAt(kBzip2, "out of memory", consumed()));
        }
        open_ = true;
        phase_ = Phase::kStream;
        continue;
      case Phase::kStream: {
        // libbz2 takes non-const char pointers, hence the casts.
        stream_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in_.data()));
        stream_.avail_in = static_cast<unsigned>(in_.size());
        stream_.next_out = reinterpret_cast<char*>(out);
        stream_.avail_out = static_cast<unsigned>(capacity);
        const int ret = BZ2_bzDecompress(&stream_);
        const size_t produced = capacity - stream_.avail_out;
        // Keeps only the input libbz2 did not consume.
        in_ = in_.subspan(in_.size() - stream_.avail_in);
        if (ret == BZ_STREAM_END) {
          End();
          first_stream_ = false;
          // The next pass reads the byte after the stream's end to choose the next step.
          phase_ = Phase::kStreamStart;
        } else if (ret != BZ_OK) {
          // A block or stream CRC that does not match, data no encoder writes, or a stream that
          // does not start as bzip2: libbz2 does not tell them apart.
          return FaultAfter(produced,
                            Error(FaultAt(kBzip2, content_text::kCorruptData, consumed())));
        } else if (in_.empty() && at_end_ && produced == 0) {
          // libbz2 wants more input, none will come, and nothing was produced: the stream was cut
          // off.
          return Fail(content_text::UnexpectedEnd(kBzip2, input_.offset()));
        }
        // Decoded bytes go to the caller at once; otherwise the loop fetches more input.
        if (produced > 0) return produced;
        continue;
      }
      case Phase::kPadding:
        // The fault names the first nonzero byte itself: with three zero bytes before it in in_,
        // the offset is consumed() + 3.
        if (const size_t at = FirstNonZero(in_); at != std::string_view::npos) {
          return Fail(FaultAt(kBzip2, content_text::kUnexpectedDataAfterLastStream,
                              consumed() + static_cast<int64_t>(at)));
        }
        // A wholly zero block is dropped; padding ends only at the end of the input.
        in_ = {};
        if (at_end_) phase_ = Phase::kDone;
        continue;
      case Phase::kDone:
        return 0;
    }
  }
}

}  // namespace

std::unique_ptr<ByteSource> Bzip2Decoder(ByteSource& input, DecodeBudget& budget) {
  return std::make_unique<Bzip2Source>(input, budget);
}

}  // namespace backup_monitor
