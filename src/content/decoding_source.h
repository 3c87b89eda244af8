// A compressed stream read as the bytes it holds: the decoders (decoders.h) are ByteSources over
// the source they decode, so that whatever lies inside (a dump, a tar archive, another compressed
// stream) is read by the same code as a file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.h"
#include "content/byte_source.h"
#include "content/decode_budget.h"

namespace backup_monitor {

// Where the first byte that is not zero lies in `bytes`, or npos: after the last gzip member or
// bzip2 stream only the zeros of tape and dd padding may follow.
size_t FirstNonZero(std::span<const uint8_t> bytes);

class DecodingSource : public ByteSource {
 public:
  // Decoded bytes are handed out in blocks of this size: only the last one is shorter.
  static constexpr size_t kBlockSize = 256 << 10;

  DecodingSource(ByteSource& input, DecodeBudget& budget);

  // The next decoded block. Bytes decoded before a fault are handed out first, so that whoever
  // reads them sees as far as the stream went; the fault comes with the next call.
  Result<std::span<const uint8_t>> Next() final;
  void PutBack(size_t count) final;
  // A decoded stream is read to its end: every checksum lies behind what would be skipped.
  bool SkipToLast(int64_t /*tail*/) final { return false; }
  int64_t offset() const final { return decoded_ - static_cast<int64_t>(block_len_ - used_); }
  int64_t bytes_read() const final { return decoded_; }

 protected:
  // Decodes up to `capacity` bytes into `out`: how many it wrote, 0 only at the clean end of the
  // stream. Faults name the format and the offset in `input_`.
  virtual Result<size_t> Decode(uint8_t* out, size_t capacity) = 0;

  // For a fault met in a call that decoded bytes too: those are handed out first.
  Result<size_t> FaultAfter(size_t produced, Error fault);

  ByteSource& input_;
  DecodeBudget& budget_;

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t block_len_ = 0;  // bytes in buffer_
  size_t used_ = 0;       // of them handed out
  int64_t decoded_ = 0;
  std::optional<Error> pending_;  // a fault met after the bytes last handed out
  bool ended_ = false;
};

}  // namespace backup_monitor
