// Where the content check takes its bytes from: the file (file_source.h) or memory, for tests and
// the fuzz target. The decoders pull blocks front to back and never hold more than one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The next block, empty at the end. The bytes stay valid until the next call. Blocks are as
  // large as the source allows (only the last one is short), so the first block shows the format.
  virtual Result<std::span<const uint8_t>> Next() = 0;
  // Hands the last `count` bytes of the block Next() returned back: the next call returns them
  // again. How a look at the first bytes leaves them to the decoder that reads them.
  virtual void PutBack(size_t count) = 0;
  // Moves ahead so that `tail` bytes are left: true when it did, false when no more were left or
  // the source cannot (the caller reads on).
  // Lets a plain text dump be judged by its head and tail without reading what lies between.
  virtual bool SkipToLast(int64_t tail) = 0;
  // Offset in the file just past the bytes handed out (less those put back).
  virtual int64_t offset() const = 0;
  // How many bytes were read from the file, skipped ones not counted.
  virtual int64_t bytes_read() const = 0;
};

// Bytes in memory, in blocks of `block_size` (small blocks let tests cross block boundaries
// anywhere). The bytes must outlive the source.
class MemorySource : public ByteSource {
 public:
  // The longest magic number fits in the first block.
  static constexpr size_t kMinBlockSize = 8;
  explicit MemorySource(std::string_view bytes, size_t block_size = 1 << 20);

  Result<std::span<const uint8_t>> Next() override;
  void PutBack(size_t count) override;
  bool SkipToLast(int64_t tail) override;
  int64_t offset() const override { return static_cast<int64_t>(pos_); }
  int64_t bytes_read() const override { return static_cast<int64_t>(read_); }

 private:
  std::span<const uint8_t> bytes_;
  size_t block_size_;
  size_t pos_ = 0;         // just past the last byte handed out
  size_t last_block_ = 0;  // size of the block Next() returned last
  size_t read_ = 0;        // bytes handed out for the first time
  size_t high_ = 0;        // the furthest position handed out
};

}  // namespace backup_monitor
