// gzip with ISA-L's inflate, several times faster than zlib's on the same stream.
#include <isa-l/igzip_lib.h>

#include <memory>

#include "content/decoders.h"
#include "content/fault_text.h"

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
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP;
  bool first_member = true;
  int64_t member_start = source.offset();
  bool at_end = false;
  // Where the input was consumed to: the offset every fault names.
  const auto consumed = [&] { return source.offset() - static_cast<int64_t>(state->avail_in); };

  for (;;) {
    if (state->avail_in == 0 && !at_end) {
      auto block = source.Next();
      if (!block) return Fail(block.error());
      at_end = block->empty();
      state->next_in = const_cast<uint8_t*>(block->data());
      state->avail_in = static_cast<uint32_t>(block->size());
    }
    const uint32_t in_before = state->avail_in;
    state->next_out = out.get();
    state->avail_out = kDecodeBlockSize;
    const int ret = isal_inflate(state.get());
    const size_t produced = kDecodeBlockSize - state->avail_out;
    scanner.Feed({out.get(), produced});
    if (ret == ISAL_INCORRECT_CHECKSUM) {
      return Fail(FaultAt(kGzip, content_text::kChecksumMismatch, consumed()));
    }
    if (ret == ISAL_INVALID_WRAPPER && !first_member) {
      // Not a member after all: something else was appended to the file.
      return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember, member_start));
    }
    if (ret < 0 || ret == ISAL_NEED_DICT) {
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed()));
    }
    if (state->block_state == ISAL_BLOCK_FINISH) {
      // The member ended with its CRC-32 and length matching. What follows: another member,
      // zero padding, or the end of the file.
      if (state->avail_in == 0) {
        auto block = source.Next();
        if (!block) return Fail(block.error());
        if (block->empty()) return {};
        state->next_in = const_cast<uint8_t*>(block->data());
        state->avail_in = static_cast<uint32_t>(block->size());
      }
      const std::span<const uint8_t> rest(state->next_in, state->avail_in);
      if (rest[0] == 0) return CheckZeroPadding(source, rest);
      member_start = consumed();
      if (rest[0] != 0x1f) {
        return Fail(FaultAt(kGzip, content_text::kDataAfterLastMember, member_start));
      }
      isal_inflate_reset(state.get());
      state->crc_flag = ISAL_GZIP;
      state->next_in = const_cast<uint8_t*>(rest.data());
      state->avail_in = static_cast<uint32_t>(rest.size());
      first_member = false;
      continue;
    }
    if (state->avail_in == 0 && at_end && produced == 0) {
      return Fail(content_text::UnexpectedEnd(kGzip, source.offset()));
    }
    if (produced == 0 && state->avail_in == in_before && in_before != 0) {
      // No step forward with input at hand: nothing a valid stream does.
      return Fail(FaultAt(kGzip, content_text::kCorruptData, consumed()));
    }
  }
}

}  // namespace backup_monitor
