// gzip with ISA-L's inflate, several times faster than zlib's on the same stream. The member
// headers are read by GzipHeader; ISA-L inflates the deflate data and checks the trailer.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "content/decoders.h"
#include "content/decoding_source.h"
#include "content/fault_text.h"
#include "content/gzip_header.h"

namespace backup_monitor {
namespace {

using content_text::FaultAt;
using content_text::kGzip;

class GzipSource final : public DecodingSource {
 public:
  GzipSource(ByteSource& input, DecodeBudget& budget)
      : DecodingSource(input, budget),
        state_(std::make_unique<inflate_state>()),
        member_start_(input.offset()) {}

 private:
  enum class Phase { kHeader, kDeflate, kAfterMember, kPadding, kDone };

  // Where the input was used to: the offset every fault names.
  int64_t consumed() const { return input_.offset() - static_cast<int64_t>(in_.size()); }

  Result<size_t> Decode(uint8_t* out, size_t capacity) override;
  Status ReadHeader();

  std::unique_ptr<inflate_state> state_;
  GzipHeader header_;
  Phase phase_ = Phase::kHeader;
  bool first_member_ = true;
  int64_t member_start_;
  std::span<const uint8_t> in_;  // input at hand, not yet used
  bool at_end_ = false;
};

Status GzipSource::ReadHeader() {
  if (in_.empty()) return Fail(content_text::UnexpectedEnd(kGzip, input_.offset()));
  switch (header_.Parse(in_)) {
    case GzipHeader::Step::kMore:
      return {};
    case GzipHeader::Step::kNotGzip:
      // Not a member after all: something else was appended to the file.
      if (!first_member_) {
        return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember, member_start_));
      }
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed() - 1));
    case GzipHeader::Step::kBadHeader:
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed() - 1));
    case GzipHeader::Step::kBadCrc:
      return Fail(FaultAt(kGzip, content_text::kChecksumMismatch, consumed()));
    case GzipHeader::Step::kDone:
      isal_inflate_reset(state_.get());
      state_->crc_flag = ISAL_GZIP_NO_HDR_VER;  // verifies CRC-32 and length in the trailer
      phase_ = Phase::kDeflate;
      return {};
  }
  return {};
}

Result<size_t> GzipSource::Decode(uint8_t* out, size_t capacity) {
  for (;;) {
    if (phase_ == Phase::kDone) return 0;
    if (in_.empty() && !at_end_) {
      auto block = input_.Next();
      if (!block) return Fail(block.error());
      at_end_ = block->empty();
      in_ = *block;
    }
    switch (phase_) {
      case Phase::kHeader:
        if (auto read = ReadHeader(); !read) return Fail(read.error());
        continue;
      case Phase::kDeflate: {
        state_->next_in = const_cast<uint8_t*>(in_.data());
        state_->avail_in = static_cast<uint32_t>(in_.size());
        state_->next_out = out;
        state_->avail_out = static_cast<uint32_t>(capacity);
        const int ret = isal_inflate(state_.get());
        const size_t produced = capacity - state_->avail_out;
        const bool progress = produced != 0 || state_->avail_in != in_.size();
        in_ = std::span<const uint8_t>(state_->next_in, state_->avail_in);
        if (ret == ISAL_INCORRECT_CHECKSUM) {
          return FaultAfter(produced,
                            Error(FaultAt(kGzip, content_text::kChecksumMismatch, consumed())));
        }
        if (ret < 0 || ret == ISAL_NEED_DICT) {
          return FaultAfter(produced,
                            Error(FaultAt(kGzip, content_text::kCorruptData, consumed())));
        }
        if (state_->block_state == ISAL_BLOCK_FINISH) {
          // The member ended with its CRC-32 and length matching.
          phase_ = Phase::kAfterMember;
        } else if (in_.empty() && at_end_ && produced == 0) {
          return Fail(content_text::UnexpectedEnd(kGzip, input_.offset()));
        } else if (!progress && !in_.empty()) {
          // No step forward with input at hand: nothing a valid stream does.
          return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed()));
        }
        if (produced > 0) return produced;
        continue;
      }
      case Phase::kAfterMember:
        // What follows: another member, zero padding, or the end of the file.
        if (in_.empty()) {
          phase_ = Phase::kDone;
        } else if (in_[0] == 0) {
          phase_ = Phase::kPadding;
        } else {
          header_ = GzipHeader();
          phase_ = Phase::kHeader;
          first_member_ = false;
          member_start_ = consumed();
        }
        continue;
      case Phase::kPadding:
        if (const size_t at = FirstNonZero(in_); at != std::string_view::npos) {
          return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember,
                              consumed() + static_cast<int64_t>(at)));
        }
        in_ = {};
        if (at_end_) phase_ = Phase::kDone;
        continue;
      case Phase::kDone:
        return 0;
    }
  }
}

}  // namespace

std::unique_ptr<ByteSource> GzipDecoder(ByteSource& input, DecodeBudget& budget) {
  return std::make_unique<GzipSource>(input, budget);
}

}  // namespace backup_monitor
