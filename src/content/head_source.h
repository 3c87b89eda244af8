// The first bytes of a stream, gathered however small its blocks are, so that a format can be told
// by a magic number deep in its first block (tar's lies at byte 257) and then read from its first
// byte by the reader that knows it.
#pragma once

#include <cstddef>
#include <string>

#include "content/byte_source.h"

namespace backup_monitor {

class HeadSource : public ByteSource {
 public:
  // A tar header: the longest look any recogniser needs.
  static constexpr size_t kHeadBytes = 512;

  explicit HeadSource(ByteSource& input) : input_(input) {}

  // The stream's first kHeadBytes bytes, or all of it when shorter; call once, before Next().
  Result<std::span<const uint8_t>> Head();

  Result<std::span<const uint8_t>> Next() override;
  void PutBack(size_t count) override;
  bool SkipToLast(int64_t tail) override;
  int64_t offset() const override;
  int64_t bytes_read() const override { return input_.bytes_read(); }

 private:
  ByteSource& input_;
  std::string head_;
  size_t head_used_ = 0;
  bool last_from_head_ = false;  // the block Next() returned last was (part of) the head
};

}  // namespace backup_monitor
