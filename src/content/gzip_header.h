// The header of one gzip member, read as its bytes arrive in blocks of any size. Ours rather than
// ISA-L's: its streaming header reader gives different answers for the same odd header (a header
// CRC, an extra field longer than the file) depending on where the blocks are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace backup_monitor {

class GzipHeader {
 public:
  enum class Step {
    kMore,       // all bytes used, the header goes on
    kDone,       // the header ended; the deflate data follows
    kNotGzip,    // the magic bytes are wrong
    kBadHeader,  // an unknown method or reserved flag bits set
    kBadCrc,     // the header's own CRC-16 does not match
  };

  // Reads header bytes from the front of `bytes`, removing those it used (on kDone, exactly the
  // header's; on a fault, up to and including the wrong byte).
  Step Parse(std::span<const uint8_t>& bytes);

 private:
  enum class Field { kFixed, kExtraLength, kExtra, kName, kComment, kHeaderCrc };
  Step NextField();

  Field field_ = Field::kFixed;
  uint8_t fixed_[10] = {};
  size_t fixed_got_ = 0;  // bytes of fixed_, or of the 2-byte extra length or header CRC
  uint8_t flags_ = 0;
  uint32_t extra_left_ = 0;
  uint16_t two_bytes_ = 0;
  uint32_t crc_ = 0;  // CRC-32 of the header bytes so far
};

}  // namespace backup_monitor
