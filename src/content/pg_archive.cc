/*
 * Checks a PostgreSQL custom-format archive from front to back without seeking. ReadHeader checks
 * the version, sets FieldReader's integer and offset sizes and picks the compression; ReadContents
 * reads the table of contents and keeps each entry that promises data; ReadPgArchive then walks
 * the data blocks, matching each to its entry, checking any recorded offset and decoding every
 * stream through one StreamDecoder that charges all output to the DecodeBudget. Fields must be
 * read in exactly the order the archive writes them. The check fails if any kept entry has no
 * block when the input ends.
 */
#include "content/pg_archive.h"

#include <fmt/format.h>
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/byte_reader.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using content_text::kPgCustomArchive;

// No string or chunk pg_dump writes comes near this; a larger length is a corrupt one, never an
// allocation.
constexpr int64_t kMaxLength = int64_t{1} << 30;
// Upper bound on the table-of-contents count, checked before any entry is read.
constexpr int64_t kMaxEntries = int64_t{1} << 24;
// Names are kept for the fault text only; PostgreSQL's own are at most 63 bytes.
constexpr size_t kKeptTextBytes = 256;
// Archive versions 1.10 (pg_dump 8.4) to 1.16 (pg_dump 17).
constexpr int kOldestMinor = 10;
// Versions outside kOldestMinor to kNewestMinor are refused through the budget rather than
// reported as corrupt.
constexpr int kNewestMinor = 16;
// From this minor version on the header names the algorithm in one byte; earlier ones store a
// compression level as an Int.
constexpr int kMinorCompressionAlgorithm = 15;
// Size of StreamDecoder's output buffer; decoded bytes are counted and dropped, so this bounds
// memory, not how much a stream may decode.
constexpr size_t kOutputSize = 64 << 10;

// The state of an entry's data, the flag byte before its offset.
constexpr uint8_t kOffsetNotSet = 1;
constexpr uint8_t kOffsetSet = 2;
// ReadContents drops kNoData entries; any state byte other than these three makes Offset fail.
constexpr uint8_t kNoData = 3;

// The only block types ReadPgArchive accepts; any other byte is an unknown-block fault.
constexpr uint8_t kBlockData = 1;
constexpr uint8_t kBlockLargeObjects = 3;

enum class Compression { kNone, kZlib, kLz4, kZstd };

// Every corrupt-data fault here names the archive's byte offset through this helper.
Error Corrupt(int64_t at) {
  return Error(content_text::FaultAt(kPgCustomArchive, content_text::kCorruptData, at));
}

// The archive's primitive fields, sized as its header says.
class FieldReader {
 public:
  explicit FieldReader(ByteSource& source) : in_(source, kPgCustomArchive) {}

  ByteReader& in() { return in_; }
  void set_sizes(int int_size, int offset_size) {
    int_size_ = int_size;
    offset_size_ = offset_size;
  }

  Result<uint8_t> Byte() { return in_.ReadByte(); }

  // A sign byte, then the magnitude in `int_size` bytes, least significant first.
  Result<int64_t> Int() {
    // The fault offset is where the sign byte was, not the offending magnitude byte.
    const int64_t at = in_.offset();
    auto sign = in_.ReadByte();
    if (!sign) return Fail(sign.error());
    auto magnitude = Unsigned(int_size_, at);
    if (!magnitude) return Fail(magnitude.error());
    // Magnitudes above INT64_MAX are refused so the cast and negation stay in range; any nonzero
    // sign byte means negative. Example: sign 1, then 05 00 00 00 with int size 4, gives -5.
    if (*magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(Corrupt(at));
    }
    const auto value = static_cast<int64_t>(*magnitude);
    return *sign != 0 ? -value : value;
  }

  // A length (negative: no string) and the bytes; the first `keep` bytes are returned.
  Result<std::optional<std::string>> String(size_t keep = 0) {
    const int64_t at = in_.offset();
    auto length = Int();
    if (!length) return Fail(length.error());
    // A negative length is the null string, distinct from an empty one; ReadContents relies on it
    // to end the dependency list.
    if (*length < 0) return std::optional<std::string>();
    if (*length > kMaxLength) return Fail(Corrupt(at));
    std::string text;
    // Only up to `keep` bytes are copied and the rest is skipped, so a long string costs no
    // memory. With the default keep of 0, any non-null string comes back empty.
    const auto kept = std::min(static_cast<size_t>(*length), keep);
    if (auto read = in_.Read(kept, text); !read) return Fail(read.error());
    if (auto skip = in_.Skip(*length - static_cast<int64_t>(kept)); !skip)
      return Fail(skip.error());
    return std::optional<std::string>(std::move(text));
  }

  Status SkipString() {
    auto text = String();
    if (!text) return Fail(text.error());
    return {};
  }

  // A state byte, then the offset in `offset_size` bytes.
  Result<std::pair<uint8_t, int64_t>> Offset() {
    const int64_t at = in_.offset();
    auto state = in_.ReadByte();
    if (!state) return Fail(state.error());
    // Only the three known state bytes are accepted.
    if (*state != kOffsetNotSet && *state != kOffsetSet && *state != kNoData) {
      return Fail(Corrupt(at));
    }
    auto value = Unsigned(offset_size_, at);
    if (!value) return Fail(value.error());
    return std::pair(*state, static_cast<int64_t>(*value));
  }

 private:
  Result<uint64_t> Unsigned(int size, int64_t at) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      auto byte = in_.ReadByte();
      if (!byte) return Fail(byte.error());
      // Sizes past 8 bytes are read, but every byte past the eighth must be zero so the value fits
      // 64 bits. Example: with offset size 10, bytes 9 and 10 must both be 00.
      if (i < 8) {
        value |= static_cast<uint64_t>(*byte) << (8 * i);
      } else if (*byte != 0) {
        return Fail(Corrupt(at));
      }
    }
    return value;
  }

  ByteReader in_;
  int int_size_ = 4;
  int offset_size_ = 8;
};

struct Header {
  int minor = 0;
  Compression compression = Compression::kNone;
};

Result<Header> ReadHeader(FieldReader& fields, DecodeBudget& budget) {
  ByteReader& in = fields.in();
  std::string magic;
  if (auto read = in.Read(5, magic); !read) return Fail(read.error());
  // The fault names offset 0, the start of the magic.
  if (magic != "PGDMP") return Fail(Corrupt(0));
  std::array<uint8_t, 6> head{};  // version major, minor, revision; int size, offset size, format
  if (auto read = in.Read(head); !read) return Fail(read.error());
  // Offset of head[0], so head_at + 3 names the int-size byte.
  const int64_t head_at = in.offset() - static_cast<int64_t>(head.size());
  Header header;
  header.minor = head[1];
  if (head[0] != 1 || header.minor < kOldestMinor || header.minor > kNewestMinor) {
    return Fail(budget.Refuse(fmt::format("archive version {}.{}.{} is not one this check reads",
                                          head[0], head[1], head[2])));
  }
  // Int sizes 1 to 8 fit a uint64_t; offset sizes up to 16 pass because Unsigned requires the
  // bytes past the eighth to be zero. The format byte must be 1, the same test LooksLikePgArchive
  // makes.
  if (head[3] < 1 || head[3] > 8) return Fail(Corrupt(head_at + 3));
  if (head[4] < 1 || head[4] > 16) return Fail(Corrupt(head_at + 4));
  if (head[5] != 1) return Fail(Corrupt(head_at + 5));
  fields.set_sizes(head[3], head[4]);

  const int64_t compression_at = in.offset();
  if (header.minor >= kMinorCompressionAlgorithm) {
    // none, gzip (zlib streams), lz4, zstd
    auto algorithm = fields.Byte();
    if (!algorithm) return Fail(algorithm.error());
    // Byte values 0 to 3 map straight onto Compression's order.
    if (*algorithm > 3) return Fail(Corrupt(compression_at));
    header.compression = static_cast<Compression>(*algorithm);
  } else {
    auto level = fields.Int();
    if (!level) return Fail(level.error());
    if (*level < -1 || *level > 9) return Fail(Corrupt(compression_at));
    // A level of 0 means uncompressed; any other level from -1 to 9 means zlib streams.
    header.compression = *level == 0 ? Compression::kNone : Compression::kZlib;
  }
  for (int i = 0; i < 7; ++i) {  // the time the dump began
    if (auto value = fields.Int(); !value) return Fail(value.error());
  }
  for (int i = 0; i < 3; ++i) {  // database name, server version, pg_dump version
    if (auto skip = fields.SkipString(); !skip) return Fail(skip.error());
  }
  return header;
}

// An entry of the table of contents that promises data.
struct DataEntry {
  int64_t dump_id = 0;
  std::string what;  // "table public.orders", for the fault when the data is missing
  bool table = false;
  // The state byte from Offset; only kOffsetSet makes ReadPgArchive check position against where
  // the block is found.
  uint8_t state = kOffsetNotSet;
  int64_t position = 0;
  // Set once a block for this entry is read; every kept entry must end up seen.
  bool seen = false;
};

struct Contents {
  std::vector<DataEntry> entries;
  // Dump id to index in entries; ReadContents rejects a repeated id before adding it.
  std::unordered_map<int64_t, size_t> by_id;
};

// Reads every entry's fields in archive order, skipping what the check does not use; fields that
// depend on the version are present only from a given minor: section from 11, a second string from
// 14, relation kind from 16.
Result<Contents> ReadContents(FieldReader& fields, int minor) {
  const int64_t count_at = fields.in().offset();
  auto count = fields.Int();
  if (!count) return Fail(count.error());
  if (*count < 0 || *count > kMaxEntries) return Fail(Corrupt(count_at));
  Contents contents;
  for (int64_t i = 0; i < *count; ++i) {
    const int64_t id_at = fields.in().offset();
    auto dump_id = fields.Int();
    if (!dump_id) return Fail(dump_id.error());
    // Dump ids must be positive; id_at is also the offset named for a repeated id.
    if (*dump_id <= 0) return Fail(Corrupt(id_at));
    if (auto had_dumper = fields.Int(); !had_dumper) return Fail(had_dumper.error());
    for (int s = 0; s < 2; ++s) {  // table oid, oid
      if (auto skip = fields.SkipString(); !skip) return Fail(skip.error());
    }
    auto tag = fields.String(kKeptTextBytes);
    if (!tag) return Fail(tag.error());
    auto desc = fields.String(kKeptTextBytes);
    if (!desc) return Fail(desc.error());
    if (minor >= 11) {  // section
      if (auto section = fields.Int(); !section) return Fail(section.error());
    }
    for (int s = 0; s < 3; ++s) {  // definition, drop statement, copy statement
      if (auto skip = fields.SkipString(); !skip) return Fail(skip.error());
    }
    auto schema = fields.String(kKeptTextBytes);
    if (!schema) return Fail(schema.error());
    const int more_strings = minor >= 14 ? 2 : 1;  // tablespace, table access method
    for (int s = 0; s < more_strings; ++s) {
      if (auto skip = fields.SkipString(); !skip) return Fail(skip.error());
    }
    if (minor >= 16) {  // relation kind
      if (auto relkind = fields.Int(); !relkind) return Fail(relkind.error());
    }
    for (int s = 0; s < 2; ++s) {  // owner, "with oids"
      if (auto skip = fields.SkipString(); !skip) return Fail(skip.error());
    }
    for (;;) {  // dependencies, until a null string
      auto dependency = fields.String();
      if (!dependency) return Fail(dependency.error());
      // Only a null string ends the list; an empty one is just another dependency.
      if (!*dependency) break;
    }
    auto offset = fields.Offset();
    if (!offset) return Fail(offset.error());
    // Entries without data are not kept, so a block naming their id is an unknown-entry fault.
    if (offset->first == kNoData) continue;

    DataEntry entry;
    entry.dump_id = *dump_id;
    entry.table = desc->value_or("") == "TABLE DATA";
    std::string name = schema->value_or("");
    if (!name.empty()) name += ".";
    name += tag->value_or("");
    // Example: desc "TABLE DATA", schema "public", tag "orders" gives "table public.orders"; with
    // no schema the name is just the tag, and a null desc reads as "entry".
    entry.what = entry.table ? "table " + name : desc->value_or("entry") + " " + name;
    entry.state = offset->first;
    entry.position = offset->second;
    if (contents.by_id.contains(entry.dump_id)) return Fail(Corrupt(id_at));
    contents.by_id.emplace(entry.dump_id, contents.entries.size());
    contents.entries.push_back(std::move(entry));
  }
  return contents;
}

// Decodes the compressed streams of the data blocks, one stream at a time, counting every decoded
// byte. `at` is the offset of the input's first byte, for the fault.
class StreamDecoder {
 public:
  // Decoder contexts are made on the first Begin and reset on later ones, so one decoder serves
  // every stream in the archive.
  StreamDecoder(Compression compression, DecodeBudget& budget)
      : compression_(compression), budget_(budget), out_(new uint8_t[kOutputSize]) {}
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  ~StreamDecoder() {
    if (zlib_) inflateEnd(zlib_.get());
    if (lz4_ != nullptr) LZ4F_freeDecompressionContext(lz4_);
    if (zstd_ != nullptr) ZSTD_freeDStream(zstd_);
  }

  // Must run before each stream's Feed calls; clearing fed_ and ended_ makes Finish judge only
  // this stream.
  Status Begin() {
    fed_ = false;
    ended_ = false;
    switch (compression_) {
      case Compression::kNone:
        return {};
      case Compression::kZlib:
        if (!zlib_) {
          zlib_ = std::make_unique<z_stream>();
          // inflateInit expects a zlib wrapper, so each stream must carry a zlib header and
          // trailer.
          if (inflateInit(zlib_.get()) != Z_OK) return Fail("zlib: cannot start inflating");
        } else {
          inflateReset(zlib_.get());
        }
        return {};
      case Compression::kLz4:
        if (lz4_ == nullptr) {
          if (LZ4F_isError(LZ4F_createDecompressionContext(&lz4_, LZ4F_VERSION))) {
            // Cleared so the destructor and the next Begin see no context after a failed create.
            lz4_ = nullptr;
            return Fail("lz4: cannot start decoding");
          }
        } else {
          LZ4F_resetDecompressionContext(lz4_);
        }
        return {};
      case Compression::kZstd:
        if (zstd_ == nullptr) {
          zstd_ = ZSTD_createDStream();
          if (zstd_ == nullptr) return Fail("zstd: cannot start decoding");
          const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
          // The window limit is the largest power of two not above the memory budget, clamped to
          // zstd's bounds. Example: a budget of 100 MiB gives bit_width 27, window log 26, a 64
          // MiB window; a budget of 0 clamps to the lower bound.
          const int window_log = std::clamp(static_cast<int>(std::bit_width(budget_.memory())) - 1,
                                            bounds.lowerBound, bounds.upperBound);
          ZSTD_DCtx_setParameter(zstd_, ZSTD_d_windowLogMax, window_log);
        } else {
          // Resetting the session only keeps the window limit set when the stream was created.
          ZSTD_DCtx_reset(zstd_, ZSTD_reset_session_only);
        }
        return {};
    }
    return {};
  }

  // Empty input leaves fed_ unset; uncompressed data is only charged to the budget.
  Status Feed(std::span<const uint8_t> in, int64_t at) {
    if (in.empty()) return {};
    fed_ = true;
    switch (compression_) {
      case Compression::kNone:
        return budget_.Spend(in.size());
      case Compression::kZlib:
        return FeedZlib(in, at);
      case Compression::kLz4:
        return FeedLz4(in, at);
      case Compression::kZstd:
        return FeedZstd(in, at);
    }
    return {};
  }

  // The stream's block ended at `at`: a compressed stream must have ended with it. A block
  // without any data is how pg_dump 16 and later write an empty table.
  Status Finish(int64_t at) const {
    // An uncompressed stream, or one that got no input, finishes without a fault; a compressed one
    // must have reached its end on its last feed.
    if (compression_ != Compression::kNone && fed_ && !ended_) return Fail(Corrupt(at));
    return {};
  }

 private:
  Status FeedZlib(std::span<const uint8_t> in, int64_t at) {
    // Anything after the end of the zlib stream is not pg_dump's.
    if (ended_) return Fail(Corrupt(at));
    z_stream& z = *zlib_;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      z.next_out = out_.get();
      z.avail_out = kOutputSize;
      const int ret = inflate(&z, Z_NO_FLUSH);
      // Bytes of this chunk consumed so far, for the fault offset.
      const int64_t used = static_cast<int64_t>(in.size() - z.avail_in);
      // Output is charged before the return code is judged, so bytes decoded before a fault still
      // count.
      if (auto spent = budget_.Spend(kOutputSize - z.avail_out); !spent) return spent;
      if (ret == Z_STREAM_END) {
        ended_ = true;
        // Input left after the stream's end is corrupt, named at its first byte.
        if (z.avail_in != 0) return Fail(Corrupt(at + used));
        return {};
      }
      // Z_BUF_ERROR only means no progress this call. The loop returns once the input is used up
      // and the buffer was not filled, since a full buffer may hide more pending output.
      if (ret != Z_OK && ret != Z_BUF_ERROR) return Fail(Corrupt(at + used));
      if (z.avail_in == 0 && z.avail_out != 0) return {};
    }
  }

  Status FeedLz4(std::span<const uint8_t> in, int64_t at) {
    const size_t total = in.size();
    for (;;) {
      size_t out_size = kOutputSize;
      size_t in_size = in.size();
      const size_t hint =
          LZ4F_decompress(lz4_, out_.get(), &out_size, in.data(), &in_size, nullptr);
      in = in.subspan(in_size);
      if (LZ4F_isError(hint)) {
        // total - in.size() is how far into this chunk decoding got.
        return Fail(Corrupt(at + static_cast<int64_t>(total - in.size())));
      }
      if (auto spent = budget_.Spend(out_size); !spent) return spent;
      ended_ = hint == 0;  // a frame ended; another may follow
      // A full output buffer may mean more output is pending with no input left, so the loop calls
      // again.
      if (in.empty() && out_size < kOutputSize) return {};
    }
  }

  Status FeedZstd(std::span<const uint8_t> in, int64_t at) {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{out_.get(), kOutputSize, 0};
      const size_t ret = ZSTD_decompressStream(zstd_, &output, &input);
      if (ZSTD_isError(ret)) {
        // A frame needing a window above the limit set in Begin is refused by the budget rather
        // than called corrupt.
        if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
          return Fail(budget_.Refuse(
              fmt::format("needs a zstd window larger than {}", MemoryText(budget_.memory()))));
        }
        // input.pos is how far into this chunk zstd read before failing.
        return Fail(Corrupt(at + static_cast<int64_t>(input.pos)));
      }
      if (auto spent = budget_.Spend(output.pos); !spent) return spent;
      ended_ = ret == 0;  // a frame ended; another may follow
      if (input.pos == input.size && output.pos < output.size) return {};
    }
  }

  Compression compression_;
  DecodeBudget& budget_;
  std::unique_ptr<uint8_t[]> out_;
  std::unique_ptr<z_stream> zlib_;
  LZ4F_dctx* lz4_ = nullptr;
  ZSTD_DStream* zstd_ = nullptr;
  bool fed_ = false;    // the stream had input
  bool ended_ = false;  // and its last input ended it
};

// Chunks (a length, then the bytes) until a zero length, as one compressed stream. Only the block
// of the source at hand is held, never a whole chunk.
Status ReadStream(FieldReader& fields, StreamDecoder& decoder) {
  ByteReader& in = fields.in();
  // Begin runs once per stream, so an end reached by an earlier stream cannot satisfy this one's
  // Finish.
  if (auto begun = decoder.Begin(); !begun) return begun;
  for (;;) {
    const int64_t length_at = in.offset();
    auto length = fields.Int();
    if (!length) return Fail(length.error());
    // A zero length ends the stream; Finish names this length field if the compressed stream was
    // cut short.
    if (*length == 0) return decoder.Finish(length_at);
    // Negative or oversized lengths are corrupt, checked before any byte of the chunk is read.
    if (*length < 0 || *length > kMaxLength) return Fail(Corrupt(length_at));
    for (int64_t left = *length; left > 0;) {
      const int64_t at = in.offset();
      // ReadUpTo may return fewer bytes than asked, so a chunk is fed in pieces, each with its own
      // start offset, and the whole chunk is never held.
      auto piece = in.ReadUpTo(static_cast<size_t>(left));
      if (!piece) return Fail(piece.error());
      if (auto fed = decoder.Feed(*piece, at); !fed) return fed;
      left -= static_cast<int64_t>(piece->size());
    }
  }
}

}  // namespace

// A quick test on the stream's first eleven bytes: the magic, head[5] the major version and
// head[10] the format byte, both 1, the same values ReadHeader later requires.
bool LooksLikePgArchive(std::span<const uint8_t> head) {
  constexpr std::string_view kMagic = "PGDMP";
  return head.size() >= 11 && std::memcmp(head.data(), kMagic.data(), kMagic.size()) == 0 &&
         head[5] == 1 && head[10] == 1;
}

Status ReadPgArchive(ByteSource& source, DecodeBudget& budget, PgArchiveSummary& summary) {
  // One FieldReader carries the header's sizes through the contents and every data block.
  FieldReader fields(source);
  auto header = ReadHeader(fields, budget);
  if (!header) return Fail(header.error());
  auto contents = ReadContents(fields, header->minor);
  if (!contents) return Fail(contents.error());

  StreamDecoder decoder(header->compression, budget);
  ByteReader& in = fields.in();
  for (;;) {
    // Blocks run to the end of the input; there is no trailer after the last one.
    auto end = in.AtEnd();
    if (!end) return Fail(end.error());
    if (*end) break;
    const int64_t block_at = in.offset();
    auto type = fields.Byte();
    if (!type) return Fail(type.error());
    if (*type != kBlockData && *type != kBlockLargeObjects) {
      return Fail(content_text::PgUnknownBlockType(*type, block_at));
    }
    auto dump_id = fields.Int();
    if (!dump_id) return Fail(dump_id.error());
    const auto found = contents->by_id.find(*dump_id);
    if (found == contents->by_id.end()) {
      return Fail(content_text::PgUnknownBlockEntry(*dump_id, block_at));
    }
    DataEntry& entry = contents->entries[found->second];
    // pg_restore seeks to the offset the table of contents records for the block.
    if (entry.state == kOffsetSet && entry.position != block_at) return Fail(Corrupt(block_at));

    // A data block holds one chunked stream; a large-objects block holds oid and stream pairs
    // until oid 0, each stream begun and finished on its own.
    if (*type == kBlockData) {
      if (auto read = ReadStream(fields, decoder); !read) return read;
    } else {
      for (;;) {  // large objects: an oid and its data, until oid 0
        auto oid = fields.Int();
        if (!oid) return Fail(oid.error());
        if (*oid == 0) break;
        if (auto read = ReadStream(fields, decoder); !read) return read;
      }
    }
    // A table is counted once even when several blocks name it.
    if (entry.table && !entry.seen) ++summary.tables;
    entry.seen = true;
  }
  // Every kept entry must have had a block; the first missing one is named by its `what` text.
  for (const DataEntry& entry : contents->entries) {
    if (!entry.seen) return Fail(content_text::PgNoData(entry.what));
  }
  return {};
}

}  // namespace backup_monitor
