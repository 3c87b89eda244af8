// xz with liblzma, which checks each block's integrity check (CRC-32, CRC-64 or SHA-256) and the
// index against the blocks.
#include <lzma.h>

#include <memory>

#include "content/decoders.h"
#include "content/decoding_source.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

// Maps liblzma failures to fault text; LZMA_MEMLIMIT_ERROR has no case here because Decode reports
// it through the budget before reaching Reason.
std::string_view Reason(lzma_ret ret) {
  switch (ret) {
    case LZMA_FORMAT_ERROR:
      return "not in the xz format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "compressed data is corrupt";
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "internal error";
  }
}

// The constructor keeps lzma_stream_decoder's result instead of failing, so a bad start is
// reported by the first Decode call.
class XzSource final : public DecodingSource {
 public:
  XzSource(ByteSource& input, DecodeBudget& budget) : DecodingSource(input, budget) {
    // Decoding memory is the dictionary size the compressor chose (xz -9 needs 65 MiB); a larger
    // one than the budget allows is refused rather than let a check take the host's memory.
    init_ = lzma_stream_decoder(&stream_, budget.memory(), LZMA_CONCATENATED);
  }
  ~XzSource() override { lzma_end(&stream_); }
  XzSource(const XzSource&) = delete;
  XzSource& operator=(const XzSource&) = delete;

 private:
  Result<size_t> Decode(uint8_t* out, size_t capacity) override;

  lzma_stream stream_ = LZMA_STREAM_INIT;
  // Anything but LZMA_OK makes every Decode call fail with this reason at offset 0.
  lzma_ret init_;
  // Becomes LZMA_FINISH once the input yields an empty block, after which no more input is read.
  lzma_action action_ = LZMA_RUN;
  // Set at LZMA_STREAM_END so later calls return 0, the end of decoded output.
  bool done_ = false;
};

Result<size_t> XzSource::Decode(uint8_t* out, size_t capacity) {
  if (init_ != LZMA_OK) return Fail(content_text::FaultAt(content_text::kXz, Reason(init_), 0));
  if (done_) return 0;
  for (;;) {
    // A new block is fetched only when the last one is used up and the input has not ended.
    if (stream_.avail_in == 0 && action_ == LZMA_RUN) {
      auto block = input_.Next();
      if (!block) return Fail(block.error());
      if (block->empty()) action_ = LZMA_FINISH;
      stream_.next_in = block->data();
      stream_.avail_in = block->size();
    }
    stream_.next_out = out;
    stream_.avail_out = capacity;
    const lzma_ret ret = lzma_code(&stream_, action_);
    const size_t produced = capacity - stream_.avail_out;
    if (ret == LZMA_STREAM_END) {
      done_ = true;
      return produced;
    }
    // Too large a dictionary is a refusal naming the needed and allowed memory, not a data fault.
    if (ret == LZMA_MEMLIMIT_ERROR) {
      return std::unexpected(budget_.Refuse("needs " + MemoryText(lzma_memusage(&stream_)) +
                                            " of memory; the limit is " +
                                            MemoryText(budget_.memory())));
    }
    // liblzma could make no progress, which here means the input ended before the stream did.
    if (ret == LZMA_BUF_ERROR) {
      return FaultAfter(produced,
                        Error(content_text::UnexpectedEnd(content_text::kXz, input_.offset())));
    }
    if (ret != LZMA_OK) {
      return FaultAfter(produced,
                        Error(content_text::FaultAt(content_text::kXz, Reason(ret),
                                                    static_cast<int64_t>(stream_.total_in))));
    }
    // A pass that used input but produced nothing loops for more, so 0 is returned only at the
    // stream's end.
    if (produced > 0) return produced;
  }
}

}  // namespace

std::unique_ptr<ByteSource> XzDecoder(ByteSource& input, DecodeBudget& budget) {
  return std::make_unique<XzSource>(input, budget);
}

}  // namespace backup_monitor
