// zstd with libzstd's streaming decoder, which verifies each frame's content checksum where the
// frame carries one, passes over skippable frames and reads frames one after the other.
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "content/decoders.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

constexpr size_t kSliceSize = 16 << 10;

struct FreeDctx {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

}  // namespace

Status CheckZstd(ByteSource& source, DumpScanner& scanner) {
  const std::unique_ptr<ZSTD_DCtx, FreeDctx> dctx(ZSTD_createDCtx());
  if (dctx == nullptr) return Fail(content_text::FaultAt(content_text::kZstd, "out of memory", 0));
  auto out = std::make_unique<uint8_t[]>(kDecodeBlockSize);
  // 0 once a frame is decoded and flushed to its end; more while one is under way.
  size_t frame_left = 0;
  for (;;) {
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) break;
    const int64_t block_start = source.offset() - static_cast<int64_t>(block->size());
    // In slices: a failing call tells neither how far it read nor what it decoded, so the fault's
    // offset is where its slice began, and what came before reached the scanner.
    for (size_t slice = 0; slice < block->size(); slice += kSliceSize) {
      ZSTD_inBuffer in{block->data() + slice, std::min(kSliceSize, block->size() - slice), 0};
      for (;;) {
        ZSTD_outBuffer output{out.get(), kDecodeBlockSize, 0};
        const size_t ret = ZSTD_decompressStream(dctx.get(), &output, &in);
        if (ZSTD_isError(ret)) {
          return Fail(content_text::FaultAt(content_text::kZstd,
                                            LowerFirstLetter(ZSTD_getErrorName(ret)),
                                            block_start + static_cast<int64_t>(slice + in.pos)));
        }
        scanner.Feed({out.get(), output.pos});
        frame_left = ret;
        // Done with this slice once its input is used up and nothing is left to flush.
        if (in.pos == in.size && output.pos < output.size) break;
      }
    }
  }
  if (frame_left != 0)
    return Fail(content_text::UnexpectedEnd(content_text::kZstd, source.offset()));
  return {};
}

}  // namespace backup_monitor
