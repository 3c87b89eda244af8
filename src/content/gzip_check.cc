// gzip with ISA-L's inflate, several times faster than zlib's on the same stream. The member
// headers are read by GzipHeader; ISA-L inflates the deflate data and checks the trailer.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "content/decoders.h"
#include "content/fault_text.h"
#include "content/gzip_header.h"

namespace backup_monitor {
namespace {

using content_text::FaultAt;
using content_text::kGzip;

// After the last member: every byte left must be zero.
Status CheckZeroPadding(ByteSource& source, std::span<const uint8_t> block) {
  for (;;) {
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] != 0) {
        const int64_t at = source.offset() - static_cast<int64_t>(block.size() - i);
        return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember, at));
      }
    }
    auto next = source.Next();
    if (!next) return Fail(next.error());
    if (next->empty()) return {};
    block = *next;
  }
}

}  // namespace

Status CheckGzip(ByteSource& source, DumpScanner& scanner) {
  auto state = std::make_unique<inflate_state>();
  auto out = std::make_unique<uint8_t[]>(kDecodeBlockSize);
  GzipHeader header;
  bool in_header = true;
  bool first_member = true;
  int64_t member_start = source.offset();
  std::span<const uint8_t> in;  // input at hand, not yet used
  bool at_end = false;
  // Where the input was used to: the offset every fault names.
  const auto consumed = [&] { return source.offset() - static_cast<int64_t>(in.size()); };

  for (;;) {
    if (in.empty() && !at_end) {
      auto block = source.Next();
      if (!block) return Fail(block.error());
      at_end = block->empty();
      in = *block;
    }
    if (in_header) {
      if (in.empty()) return Fail(content_text::UnexpectedEnd(kGzip, source.offset()));
      switch (header.Parse(in)) {
        case GzipHeader::Step::kMore:
          continue;
        case GzipHeader::Step::kNotGzip:
          // Not a member after all: something else was appended to the file.
          if (!first_member) {
            return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember, member_start));
          }
          return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed() - 1));
        case GzipHeader::Step::kBadHeader:
          return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed() - 1));
        case GzipHeader::Step::kBadCrc:
          return Fail(FaultAt(kGzip, content_text::kChecksumMismatch, consumed()));
        case GzipHeader::Step::kDone:
          isal_inflate_reset(state.get());
          state->crc_flag = ISAL_GZIP_NO_HDR_VER;  // verifies CRC-32 and length in the trailer
          in_header = false;
          continue;
      }
    }
    state->next_in = const_cast<uint8_t*>(in.data());
    state->avail_in = static_cast<uint32_t>(in.size());
    state->next_out = out.get();
    state->avail_out = kDecodeBlockSize;
    const int ret = isal_inflate(state.get());
    const size_t produced = kDecodeBlockSize - state->avail_out;
    const bool progress = produced != 0 || state->avail_in != in.size();
    in = std::span<const uint8_t>(state->next_in, state->avail_in);
    scanner.Feed({out.get(), produced});
    if (ret == ISAL_INCORRECT_CHECKSUM) {
      return Fail(FaultAt(kGzip, content_text::kChecksumMismatch, consumed()));
    }
    if (ret < 0 || ret == ISAL_NEED_DICT) {
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed()));
    }
    if (state->block_state == ISAL_BLOCK_FINISH) {
      // The member ended with its CRC-32 and length matching. What follows: another member,
      // zero padding, or the end of the file.
      if (in.empty()) {
        auto block = source.Next();
        if (!block) return Fail(block.error());
        if (block->empty()) return {};
        in = *block;
      }
      if (in[0] == 0) return CheckZeroPadding(source, in);
      header = GzipHeader();
      in_header = true;
      first_member = false;
      member_start = consumed();
      continue;
    }
    if (in.empty() && at_end && produced == 0) {
      return Fail(content_text::UnexpectedEnd(kGzip, source.offset()));
    }
    if (!progress && !in.empty()) {
      // No step forward with input at hand: nothing a valid stream does.
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed()));
    }
  }
}

}  // namespace backup_monitor
