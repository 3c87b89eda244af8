/*
 * Reads one gzip member header as its bytes arrive, in blocks cut anywhere. Parse consumes bytes
 * from the front of each block according to field_, and NextField picks the next field from the
 * saved flag byte once a field ends: the fixed ten bytes, then extra length and extra data, name,
 * comment and header CRC, in that order and each only when its flag is set. All progress lives in
 * the object, so a header split across blocks resumes where it stopped. crc_ gathers a CRC-32 over
 * every header byte except the CRC field itself.
 */
#include "content/gzip_header.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>

namespace backup_monitor {
namespace {

// Bits of the flag byte, the fourth fixed byte. kText carries no field and is masked out of
// flags_, and any kReserved bit gives kBadHeader.
constexpr uint8_t kText = 0x01;
constexpr uint8_t kHeaderCrc = 0x02;
constexpr uint8_t kExtra = 0x04;
constexpr uint8_t kName = 0x08;
constexpr uint8_t kComment = 0x10;
constexpr uint8_t kReserved = 0xe0;

}  // namespace

GzipHeader::Step GzipHeader::NextField() {
  // An extra length of zero goes straight to the later fields; otherwise the extra data itself
  // comes next.
  if (field_ == Field::kExtraLength && extra_left_ > 0) {
    field_ = Field::kExtra;
    return Step::kMore;
  }
  // The optional fields in the order they come, each present when its flag is set.
  static constexpr struct {
    Field field;
    uint8_t flag;
  } kOptional[] = {{Field::kExtraLength, kExtra},
                   {Field::kName, kName},
                   {Field::kComment, kComment},
                   {Field::kHeaderCrc, kHeaderCrc}};
  // The extra data counts as its length field here, so the search resumes after kExtraLength.
  // Example: with only the name and header-CRC flags set, after kFixed passed starts true and
  // kName is chosen; after kName, passed turns true at kName and kHeaderCrc is chosen.
  const Field done = field_ == Field::kExtra ? Field::kExtraLength : field_;
  bool passed = done == Field::kFixed;
  for (const auto& optional : kOptional) {
    if (passed && (flags_ & optional.flag) != 0) {
      field_ = optional.field;
      // fixed_got_ and two_bytes_ are reused as the count and value of the next two-byte field.
      fixed_got_ = 0;
      two_bytes_ = 0;
      return Step::kMore;
    }
    if (optional.field == done) passed = true;
  }
  return Step::kDone;
}

GzipHeader::Step GzipHeader::Parse(std::span<const uint8_t>& bytes) {
  const auto use = [&](size_t count) {
    crc_ = crc32_gzip_refl(crc_, bytes.data(), count);
    bytes = bytes.subspan(count);
  };
  while (!bytes.empty()) {
    switch (field_) {
      case Field::kFixed: {
        const uint8_t byte = bytes[0];
        fixed_[fixed_got_++] = byte;
        use(1);
        // A wrong byte is consumed before the check, so the caller names the byte one before its
        // consumed offset.
        if ((fixed_got_ == 1 && byte != 0x1f) || (fixed_got_ == 2 && byte != 0x8b)) {
          return Step::kNotGzip;
        }
        if ((fixed_got_ == 3 && byte != 8) || (fixed_got_ == 4 && (byte & kReserved) != 0)) {
          return Step::kBadHeader;
        }
        if (fixed_got_ < sizeof(fixed_)) break;
        flags_ = static_cast<uint8_t>(fixed_[3] & ~kText);
        if (NextField() == Step::kDone) return Step::kDone;
        break;
      }
      case Field::kExtraLength:
        // Little-endian: the first byte is the low one.
        two_bytes_ |= static_cast<uint16_t>(bytes[0] << (8 * fixed_got_++));
        use(1);
        if (fixed_got_ == 2) {
          extra_left_ = two_bytes_;
          if (NextField() == Step::kDone) return Step::kDone;
        }
        break;
      case Field::kExtra: {
        const size_t count = std::min<size_t>(extra_left_, bytes.size());
        use(count);
        extra_left_ -= static_cast<uint32_t>(count);
        if (extra_left_ == 0 && NextField() == Step::kDone) return Step::kDone;
        break;
      }
      case Field::kName:
      case Field::kComment: {
        const void* zero = std::memchr(bytes.data(), 0, bytes.size());
        const size_t count =
            zero == nullptr ? bytes.size() : static_cast<const uint8_t*>(zero) - bytes.data() + 1;
        use(count);
        if (zero != nullptr && NextField() == Step::kDone) return Step::kDone;
        break;
      }
      case Field::kHeaderCrc: {
        const uint8_t byte = bytes[0];
        bytes = bytes.subspan(1);  // not part of what it covers
        two_bytes_ = static_cast<uint16_t>(two_bytes_ | (byte << (8 * fixed_got_++)));
        if (fixed_got_ == 2) {
          // Only the low 16 bits of the header's CRC-32 are compared.
          return two_bytes_ == static_cast<uint16_t>(crc_ & 0xffff) ? Step::kDone : Step::kBadCrc;
        }
        break;
      }
    }
  }
  return Step::kMore;
}

}  // namespace backup_monitor
