// xz with liblzma, which checks each block's integrity check (CRC-32, CRC-64 or SHA-256) and the
// index against the blocks.
#include <lzma.h>

#include <memory>

#include "content/decoders.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

// Decoding memory is the dictionary size the compressor chose; xz -9 needs 65 MiB. A larger
// dictionary than this (the same bound libzstd keeps to by default) is refused rather than let a
// check take the host's memory.
constexpr uint64_t kMemoryLimit = 128 << 20;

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
    case LZMA_MEMLIMIT_ERROR:
      return "needs more memory than allowed";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "internal error";
  }
}

struct StreamEnd {
  lzma_stream* stream;
  ~StreamEnd() { lzma_end(stream); }
};

}  // namespace

Status CheckXz(ByteSource& source, DumpScanner& scanner) {
  lzma_stream stream = LZMA_STREAM_INIT;
  const StreamEnd end{&stream};
  const lzma_ret init = lzma_stream_decoder(&stream, kMemoryLimit, LZMA_CONCATENATED);
  if (init != LZMA_OK) return Fail(content_text::FaultAt(content_text::kXz, Reason(init), 0));
  auto out = std::make_unique<uint8_t[]>(kDecodeBlockSize);
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (stream.avail_in == 0 && action == LZMA_RUN) {
      auto block = source.Next();
      if (!block) return Fail(block.error());
      if (block->empty()) action = LZMA_FINISH;
      stream.next_in = block->data();
      stream.avail_in = block->size();
    }
    stream.next_out = out.get();
    stream.avail_out = kDecodeBlockSize;
    const lzma_ret ret = lzma_code(&stream, action);
    scanner.Feed({out.get(), kDecodeBlockSize - stream.avail_out});
    if (ret == LZMA_STREAM_END) return {};
    if (ret == LZMA_BUF_ERROR) {
      return Fail(content_text::UnexpectedEnd(content_text::kXz, source.offset()));
    }
    if (ret != LZMA_OK) {
      return Fail(content_text::FaultAt(content_text::kXz, Reason(ret),
                                        static_cast<int64_t>(stream.total_in)));
    }
  }
}

}  // namespace backup_monitor
