#include "content/tar_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "content/byte_reader.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using content_text::FaultAt;
using content_text::kTar;

constexpr size_t kBlockSize = 512;
// Extended headers and GNU long names are read whole; real ones hold a path or two.
constexpr int64_t kMaxExtendedHeader = 1 << 20;
using Block = std::array<uint8_t, kBlockSize>;

// Where the fields of a header lie.
constexpr size_t kNameAt = 0;
constexpr size_t kNameSize = 100;
constexpr size_t kSizeAt = 124;
constexpr size_t kSizeSize = 12;
constexpr size_t kChecksumAt = 148;
constexpr size_t kChecksumSize = 8;
constexpr size_t kTypeAt = 156;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345;
constexpr size_t kPrefixSize = 155;
constexpr size_t kGnuIsExtendedAt = 482;     // in an old GNU sparse header
constexpr size_t kSparseIsExtendedAt = 504;  // in each of its extension blocks

std::string_view Text(std::span<const uint8_t> field) {
  const auto* chars = reinterpret_cast<const char*>(field.data());
  const std::string_view text(chars, field.size());
  return text.substr(0, text.find('\0'));
}

// A number field: octal digits (after optional spaces, ended by a space or NUL), or GNU's
// base-256 with the high bit of the first byte set. Negative and unreadable numbers are nullopt.
std::optional<int64_t> Number(std::span<const uint8_t> field) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if ((field[0] & 0x80) != 0) {
    if ((field[0] & 0x40) != 0) return std::nullopt;  // negative
    int64_t value = field[0] & 0x3f;
    for (const uint8_t byte : field.subspan(1)) {
      if (value > (kMax >> 8)) return std::nullopt;
      value = (value << 8) | byte;
    }
    return value;
  }
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < field.size() && field[i] != ' ' && field[i] != '\0'; ++i) {
    if (field[i] < '0' || field[i] > '7' || value > (kMax >> 3)) return std::nullopt;
    value = (value << 3) | (field[i] - '0');
  }
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return value;
}

// The sum of the header's bytes with the checksum field read as spaces: unsigned as POSIX has
// it, or signed as some historic tars computed it.
bool ChecksumMatches(std::span<const uint8_t> header) {
  const std::optional<int64_t> recorded = Number(header.subspan(kChecksumAt, kChecksumSize));
  if (!recorded) return false;
  int64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t byte = i >= kChecksumAt && i < kChecksumAt + kChecksumSize ? ' ' : header[i];
    unsigned_sum += byte;
    signed_sum += static_cast<int8_t>(byte);
  }
  return *recorded == unsigned_sum || *recorded == signed_sum;
}

bool IsZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

int64_t Padding(int64_t size) {
  constexpr auto kBlock = static_cast<int64_t>(kBlockSize);
  return (kBlock - size % kBlock) % kBlock;
}

// What pax extended headers say about the entries they describe.
struct PaxFields {
  std::optional<std::string> path;
  std::optional<int64_t> size;
  bool sparse = false;  // GNU.sparse.*: the stored bytes are a map and the file's data runs
};

// Records "LENGTH key=value\n", LENGTH counting the whole record.
bool ParsePax(std::string_view data, PaxFields& fields) {
  while (!data.empty() && data[0] != '\0') {
    const size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return false;
    size_t length = 0;
    for (const char c : data.substr(0, space)) {
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return false;
    const std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      fields.path = std::string(value);
    } else if (key == "size") {
      int64_t size = 0;
      if (value.empty() || value.size() > 18) return false;
      for (const char c : value) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + (c - '0');
      }
      fields.size = size;
    } else if (key.starts_with("GNU.sparse.")) {
      fields.sparse = true;
    }
  }
  return true;
}

// A member's bytes as a source of their own: blocks never run past the member's end, offsets count
// from its start. A failure of the archive underneath is kept, so that it is reported as the
// archive's and not as the member's.
class MemberSource : public ByteSource {
 public:
  MemberSource(ByteReader& reader, int64_t size) : reader_(reader), size_(size), remaining_(size) {}

  Result<std::span<const uint8_t>> Next() override {
    last_ = 0;
    if (remaining_ == 0) return std::span<const uint8_t>();
    auto piece = reader_.ReadUpTo(
        static_cast<size_t>(std::min<int64_t>(remaining_, std::numeric_limits<int32_t>::max())));
    if (!piece) {
      failure_ = piece.error();
      return Fail(piece.error());
    }
    last_ = piece->size();
    remaining_ -= static_cast<int64_t>(last_);
    high_ = std::max(high_, offset());
    return *piece;
  }
  void PutBack(size_t count) override {
    count = std::min(count, last_);
    reader_.Unread(count);
    remaining_ += static_cast<int64_t>(count);
    last_ -= count;
  }
  bool SkipToLast(int64_t /*tail*/) override { return false; }
  int64_t offset() const override { return size_ - remaining_; }
  int64_t bytes_read() const override { return high_; }

  int64_t remaining() const { return remaining_; }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  ByteReader& reader_;
  int64_t size_;
  int64_t remaining_;
  size_t last_ = 0;  // size of the block Next() returned last
  int64_t high_ = 0;
  std::optional<Error> failure_;
};

// After the first zero block: a second one, then only zeros (tar pads to its record size).
Status ReadEnd(ByteReader& reader) {
  Block block{};
  if (auto read = reader.Read(block); !read) return read;
  const int64_t second_at = reader.offset() - static_cast<int64_t>(kBlockSize);
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (block[i] != 0) {
      return Fail(
          FaultAt(kTar, content_text::kDataAfterArchiveEnd, second_at + static_cast<int64_t>(i)));
    }
  }
  for (;;) {
    auto end = reader.AtEnd();
    if (!end) return Fail(end.error());
    if (*end) return {};
    const int64_t at = reader.offset();
    auto piece = reader.ReadUpTo(std::numeric_limits<int32_t>::max());
    if (!piece) return Fail(piece.error());
    const auto nonzero =
        std::find_if(piece->begin(), piece->end(), [](uint8_t b) { return b != 0; });
    if (nonzero != piece->end()) {
      return Fail(
          FaultAt(kTar, content_text::kDataAfterArchiveEnd, at + (nonzero - piece->begin())));
    }
  }
}

// An old GNU sparse member's map may go on in extension blocks after the header.
Status SkipSparseExtensions(ByteReader& reader, const Block& header) {
  bool extended = header[kGnuIsExtendedAt] != 0;
  Block block{};
  while (extended) {
    if (auto read = reader.Read(block); !read) return read;
    extended = block[kSparseIsExtendedAt] != 0;
  }
  return {};
}

bool HasData(uint8_t type) {
  // Links, devices and FIFOs store nothing whatever their size field says.
  return type != '1' && type != '2' && type != '3' && type != '4' && type != '6';
}

// What the headers before an entry say about it: pax records for it and for all that follow, and
// a GNU long name.
struct Described {
  PaxFields global;
  PaxFields local;
  std::string long_name;

  // The full path: pax path, GNU long name, or ustar prefix and name.
  std::string Name(const Block& header) const {
    if (local.path) return *local.path;
    if (global.path) return *global.path;
    if (!long_name.empty()) return long_name;
    const std::string_view posix_magic("ustar\0", 6);
    const std::string_view magic(reinterpret_cast<const char*>(header.data() + kMagicAt), 6);
    const std::string_view prefix =
        magic == posix_magic ? Text(std::span(header).subspan(kPrefixAt, kPrefixSize)) : "";
    std::string name;
    if (!prefix.empty()) name = std::string(prefix) + "/";
    name += Text(std::span(header).subspan(kNameAt, kNameSize));
    return name;
  }
  int64_t Size(int64_t header_size) const {
    return local.size.value_or(global.size.value_or(header_size));
  }
  bool Sparse() const { return local.sparse || global.sparse; }
};

// An extended header ('x', 'g') or GNU long name ('L', 'K') of `size` bytes at `at`.
Status ReadDescription(ByteReader& reader, uint8_t type, int64_t size, int64_t at,
                       Described& described) {
  if (size > kMaxExtendedHeader) return Fail(FaultAt(kTar, content_text::kInvalidHeader, at));
  std::string data;
  if (auto read = reader.Read(static_cast<size_t>(size), data); !read) return read;
  if (auto skip = reader.Skip(Padding(size)); !skip) return skip;
  if (type == 'L') {
    described.long_name = data.substr(0, data.find('\0'));
  } else if ((type == 'x' || type == 'g') &&
             !ParsePax(data, type == 'x' ? described.local : described.global)) {
    return Fail(FaultAt(kTar, content_text::kInvalidHeader, at));
  }
  return {};
}

// Hands a regular file's `size` bytes to `check`; how many of them it left unread.
Result<int64_t> CheckMember(ByteReader& reader, const std::string& name, int64_t size,
                            const TarMemberCheck& check, const DecodeBudget* budget) {
  MemberSource member(reader, size);
  Status checked = check(name, member);
  // The archive's own end or read failure, met while the member was read, is the archive's fault.
  const std::optional<Error>& failure = member.failure();
  if (failure) return Fail(*failure);
  if (!checked) {
    if (budget != nullptr && !budget->refused().empty()) return Fail(checked.error());
    return Fail(Wrap(content_text::TarMember(name), checked.error()));
  }
  return member.remaining();
}

}  // namespace

bool LooksLikeTar(std::span<const uint8_t> head) {
  if (head.size() < kBlockSize) return false;
  const auto* magic = reinterpret_cast<const char*>(head.data() + kMagicAt);
  const std::string_view posix(
      "ustar\0"
      "00",
      8);
  const std::string_view gnu("ustar  \0", 8);
  const std::string_view found(magic, 8);
  return found == posix || found == gnu;
}

Status ReadTar(ByteSource& source, const TarMemberCheck& check, TarSummary& summary,
               const DecodeBudget* budget) {
  ByteReader reader(source, kTar);
  Block header{};
  Described described;
  for (;;) {
    const int64_t at = reader.offset();
    if (auto read = reader.Read(header); !read) return read;
    if (IsZero(header)) return ReadEnd(reader);
    if (!ChecksumMatches(header)) {
      return Fail(FaultAt(kTar, content_text::kHeaderChecksumMismatch, at));
    }
    const int64_t header_size = Number(std::span(header).subspan(kSizeAt, kSizeSize)).value_or(-1);
    if (header_size < 0) return Fail(FaultAt(kTar, content_text::kInvalidHeader, at));
    const uint8_t type = header[kTypeAt];
    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      if (auto read = ReadDescription(reader, type, header_size, at, described); !read) return read;
      continue;
    }

    const std::string name = described.Name(header);
    const int64_t size = HasData(type) ? described.Size(header_size) : 0;
    const bool sparse = type == 'S' || described.Sparse();
    if (type == 'S') {
      if (auto skip = SkipSparseExtensions(reader, header); !skip) return skip;
    }
    ++summary.members;

    int64_t left = size;
    const bool regular = type == '0' || type == '\0' || type == '7';
    if (regular && !sparse && check) {
      auto checked = CheckMember(reader, name, size, check, budget);
      if (!checked) return Fail(checked.error());
      left = *checked;
    }
    if (auto skip = reader.Skip(left + Padding(size)); !skip) return skip;
    described.local = PaxFields();
    described.long_name.clear();
  }
}

}  // namespace backup_monitor
