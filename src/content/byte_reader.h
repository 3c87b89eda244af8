// Exact reads from a ByteSource whose blocks fall anywhere: a header may start at the end of one
// block and end in the next. The archive readers ask for fields of known size; the reader gathers
// them across blocks and names the end of the stream the way the verdict shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "content/byte_source.h"

namespace backup_monitor {

class ByteReader {
 public:
  // `format` names the stream in the fault when it ends early: "tar", "PostgreSQL custom archive".
  ByteReader(ByteSource& source, std::string_view format) : source_(source), format_(format) {}

  // Fills `out` exactly.
  Status Read(std::span<uint8_t> out);
  // Replaces `out` with the next `count` bytes.
  Status Read(size_t count, std::string& out);
  Result<uint8_t> ReadByte();
  // Between 1 and `max` bytes, as many as the block at hand holds, without copying: how large
  // payloads pass through. The bytes stay valid until the next call.
  Result<std::span<const uint8_t>> ReadUpTo(size_t max);
  // Hands back the last `count` bytes ReadUpTo returned: the next read returns them again.
  void Unread(size_t count);
  Status Skip(int64_t count);
  // True when the stream has no byte left (a read failure of the source is passed up).
  Result<bool> AtEnd();
  // Gives the unread rest of the block at hand back to the source, so that whoever reads the
  // source next gets exactly the bytes that follow what was read here.
  void Release();

  // Offset in the source of the next byte to read.
  int64_t offset() const { return source_.offset() - static_cast<int64_t>(block_.size()); }
  // The fault for a stream that ends early, at the source's end.
  Error EndFault() const;

 private:
  // Makes `block_` hold at least one byte; false at the end of the source.
  Result<bool> Fill();

  ByteSource& source_;
  std::string format_;
  std::span<const uint8_t> block_;  // the unread rest of the block Next() returned last
};

}  // namespace backup_monitor
