/*
 * ByteReader serves exact-size reads over a ByteSource by walking through the one block it holds,
 * pulling the next block only when that block is used up. Every read goes through ReadUpTo, so an
 * early end always surfaces as EndFault, which names the format and the source offset. Release
 * hands the unread tail back, so another reader goes on at the exact next byte.
 */
#include "content/byte_reader.h"

#include <algorithm>
#include <cstring>

#include "content/fault_text.h"

namespace backup_monitor {

Error ByteReader::EndFault() const {
  return Error(content_text::UnexpectedEnd(format_, source_.offset()));
}

Result<bool> ByteReader::Fill() {
  // With bytes still left in the block the source is not touched; otherwise an empty block from
  // Next marks the end.
  if (!block_.empty()) return true;
  auto block = source_.Next();
  if (!block) return Fail(block.error());
  block_ = *block;
  return !block_.empty();
}

Status ByteReader::Read(std::span<uint8_t> out) {
  // A field may straddle blocks, so it is gathered piece by piece; a 512-byte header split 500/12
  // takes two pieces.
  while (!out.empty()) {
    auto piece = ReadUpTo(out.size());
    if (!piece) return Fail(piece.error());
    std::memcpy(out.data(), piece->data(), piece->size());
    out = out.subspan(piece->size());
  }
  return {};
}

Status ByteReader::Read(size_t count, std::string& out) {
  out.clear();
  while (out.size() < count) {
    auto piece = ReadUpTo(count - out.size());
    if (!piece) return Fail(piece.error());
    out.append(reinterpret_cast<const char*>(piece->data()), piece->size());
  }
  return {};
}

Result<uint8_t> ByteReader::ReadByte() {
  auto piece = ReadUpTo(1);
  if (!piece) return Fail(piece.error());
  return (*piece)[0];
}

Result<std::span<const uint8_t>> ByteReader::ReadUpTo(size_t max) {
  auto filled = Fill();
  if (!filled) return Fail(filled.error());
  // A read that needs any byte past the end of the source fails here with the format's end fault.
  if (!*filled) return Fail(EndFault());
  const size_t count = std::min(max, block_.size());
  const std::span<const uint8_t> piece = block_.first(count);
  block_ = block_.subspan(count);
  return piece;
}

// Valid only for bytes of the last ReadUpTo with no Fill since, because it steps the span's start
// back inside the same block.
void ByteReader::Unread(size_t count) {
  // The bytes handed out last lie just before the rest of the same block.
  block_ = std::span<const uint8_t>(block_.data() - count, block_.size() + count);
}

Status ByteReader::Skip(int64_t count) {
  while (count > 0) {
    // Each piece is capped at 2^30 bytes, and the loop subtracts what the block actually yielded;
    // a skip past the end fails like a read.
    auto piece = ReadUpTo(static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (!piece) return Fail(piece.error());
    count -= static_cast<int64_t>(piece->size());
  }
  return {};
}

Result<bool> ByteReader::AtEnd() {
  auto filled = Fill();
  if (!filled) return Fail(filled.error());
  return !*filled;
}

void ByteReader::Release() {
  // After this, offset() reads the same as before, since the source's offset falls by exactly what
  // block_ held.
  source_.PutBack(block_.size());
  block_ = {};
}

}  // namespace backup_monitor
