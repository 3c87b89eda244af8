#include "content/verify_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "content/byte_source.h"
#include "content/cpu_priority.h"
#include "content/decoders.h"
#include "content/dump_scanner.h"
#include "content/fault_text.h"
#include "content/file_source.h"
#include "content/head_source.h"
#include "content/io_priority.h"
#include "content/pg_archive.h"
#include "content/tar_reader.h"

namespace backup_monitor {
namespace {

enum class Format { kPlain, kGzip, kZstd, kXz, kBzip2, kLz4 };

using DecoderFactory = std::unique_ptr<ByteSource> (*)(ByteSource&, DecodeBudget&);

struct Compression {
  Format format;
  std::string_view name;
  DecoderFactory decoder;
};

constexpr Compression kCompressions[] = {
    {Format::kGzip, content_text::kGzip, &GzipDecoder},
    {Format::kZstd, content_text::kZstd, &ZstdDecoder},
    {Format::kXz, content_text::kXz, &XzDecoder},
    {Format::kBzip2, content_text::kBzip2, &Bzip2Decoder},
    {Format::kLz4, content_text::kLz4, &Lz4Decoder},
};

const Compression* CompressionOf(Format format) {
  for (const Compression& c : kCompressions) {
    if (c.format == format) return &c;
  }
  return nullptr;
}

// The name endings that say a file is compressed: such a file must hold that format.
struct Claim {
  std::string_view suffix;
  Format format;
};

constexpr Claim kClaims[] = {
    {".gz", Format::kGzip},   {".tgz", Format::kGzip},  {".zst", Format::kZstd},
    {".zstd", Format::kZstd}, {".tzst", Format::kZstd}, {".xz", Format::kXz},
    {".txz", Format::kXz},    {".bz2", Format::kBzip2}, {".tbz2", Format::kBzip2},
    {".tbz", Format::kBzip2}, {".lz4", Format::kLz4},
};

const Claim* ClaimOf(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  for (const Claim& claim : kClaims) {
    if (name.size() <= claim.suffix.size()) continue;
    const std::string_view end = name.substr(name.size() - claim.suffix.size());
    if (std::equal(end.begin(), end.end(), claim.suffix.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return &claim;
    }
  }
  return nullptr;
}

// By the magic bytes only: a name says what a file should be, not what it is.
Format Recognise(std::span<const uint8_t> first) {
  const auto starts_with = [&](std::initializer_list<uint8_t> magic) {
    return first.size() >= magic.size() && std::equal(magic.begin(), magic.end(), first.begin());
  };
  if (starts_with({0x1f, 0x8b, 0x08})) return Format::kGzip;
  if (starts_with({0x28, 0xb5, 0x2f, 0xfd})) return Format::kZstd;
  // A skippable frame, 0x184D2A50 to 0x184D2A5F little-endian, may come first in zstd and lz4
  // alike; zstd writes them, lz4 rarely does.
  if (first.size() >= 4 && (first[0] & 0xf0) == 0x50 && first[1] == 0x2a && first[2] == 0x4d &&
      first[3] == 0x18) {
    return Format::kZstd;
  }
  if (starts_with({0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00})) return Format::kXz;
  // "BZh", the block size '1' to '9', and the first block's magic (or an empty stream's end).
  if (first.size() >= 10 && starts_with({'B', 'Z', 'h'}) && first[3] >= '1' && first[3] <= '9' &&
      (std::memcmp(first.data() + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
       std::memcmp(first.data() + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0)) {
    return Format::kBzip2;
  }
  if (starts_with({0x04, 0x22, 0x4d, 0x18})) return Format::kLz4;
  return Format::kPlain;
}

// A dump in plain text is judged by its head and its tail: what lies between is not read.
Status CheckPlain(ByteSource& source, DumpScanner& scanner) {
  for (;;) {
    if (scanner.head_known()) {
      if (scanner.DumpKind().empty()) return {};
      if (source.SkipToLast(DumpScanner::kTailBytes + 1)) scanner.Skip();
      break;
    }
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
    scanner.Feed(*block);
  }
  for (;;) {
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
    scanner.Feed(*block);
  }
}

// Reads a decoded stream to its end: its last checksums lie there.
Status Drain(ByteSource& source) {
  for (;;) {
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
  }
}

// Judges one stream, and what it holds, layer by layer.
class Layers {
 public:
  explicit Layers(DecodeBudget& budget) : budget_(budget) {}

  // Reads `source` as far as its verdict needs, adding the name of each layer recognised to
  // `kinds`, outermost first. A fault is the failure. `claim`: the format the file's name says.
  Status Read(ByteSource& source, int depth, std::vector<std::string>& kinds,
              const Claim* claim = nullptr);

 private:
  // A stream inside a stream inside ...: beyond this many layers the innermost is only decoded.
  static constexpr int kMaxDepth = 4;

  DecodeBudget& budget_;
};

Status Layers::Read(ByteSource& source, int depth, std::vector<std::string>& kinds,
                    const Claim* claim) {
  HeadSource head(source);
  auto first = head.Head();
  if (!first) return Fail(first.error());
  if (first->empty()) return {};
  const Format format = Recognise(*first);
  if (claim != nullptr && claim->format != format) {
    return Fail(content_text::NamedButNot(claim->suffix, CompressionOf(claim->format)->name));
  }
  if (LooksLikeTar(*first)) {
    kinds.emplace_back(content_text::kTar);
    TarSummary summary;
    // Each member is judged as a stream of its own: a dump, a compressed stream, another archive.
    const auto check_member = [&](std::string_view /*name*/, ByteSource& member) {
      std::vector<std::string> member_kinds;
      return depth < kMaxDepth ? Read(member, depth + 1, member_kinds) : Status{};
    };
    return ReadTar(head, check_member, summary, &budget_);
  }
  if (LooksLikePgArchive(*first)) {
    kinds.emplace_back(content_text::kPgCustomArchive);
    PgArchiveSummary summary;
    if (Status read = ReadPgArchive(head, budget_, summary); !read) return read;
    kinds.back() += fmt::format(", {} tables", summary.tables);
    return {};
  }
  if (const Compression* compression = CompressionOf(format)) {
    kinds.emplace_back(compression->name);
    const std::unique_ptr<ByteSource> decoded = compression->decoder(head, budget_);
    if (depth < kMaxDepth) {
      if (Status inner = Read(*decoded, depth + 1, kinds); !inner) return inner;
    }
    return Drain(*decoded);
  }
  DumpScanner scanner;
  const Status status = CheckPlain(head, scanner);
  const std::string_view dump = scanner.DumpKind();
  if (!dump.empty()) kinds.emplace_back(dump);
  if (!status) return status;
  if (!dump.empty() && !scanner.Completed()) return Fail(content_text::NoCompletionLine(dump));
  return {};
}

ContentVerdict Verify(ByteSource& source, DecodeBudget& budget, const Claim* claim) {
  ContentVerdict verdict;
  std::vector<std::string> kinds;
  const Status status = Layers(budget).Read(source, 0, kinds, claim);
  verdict.bytes_read = source.bytes_read();
  for (const std::string& kind : kinds) {
    if (!verdict.kind.empty()) verdict.kind += ", ";
    verdict.kind += kind;
  }
  if (!budget.refused().empty()) {
    verdict.outcome = ContentVerdict::Outcome::kNotChecked;
    verdict.unchecked = budget.refused();
  } else if (!status) {
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = status.error().text();
  } else if (verdict.bytes_read == 0) {
    // Whatever a backup job meant to write, it is not there.
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = content_text::kEmptyFile;
  } else if (kinds.empty()) {
    verdict.outcome = ContentVerdict::Outcome::kNotChecked;
    verdict.unchecked = kNoFormatItKnows;
  } else {
    verdict.outcome = ContentVerdict::Outcome::kComplete;
  }
  return verdict;
}

}  // namespace

ContentVerdict VerifyFile(const std::string& path, const VerifyLimits& limits,
                          std::atomic<int64_t>* progress) {
  const IdleIoPriority idle;
  const IdleCpuPriority idle_cpu;
  auto source = FileSource::Open(path, progress);
  if (!source) {
    ContentVerdict verdict;
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = source.error().text();
    return verdict;
  }
  DecodeBudget budget((*source)->size(), limits.max_ratio, limits.memory_bytes);
  return Verify(**source, budget, ClaimOf(path));
}

ContentVerdict VerifyBytes(std::string_view bytes, size_t block_size, const VerifyLimits& limits,
                           std::string_view name) {
  MemorySource source(bytes, block_size);
  DecodeBudget budget(static_cast<int64_t>(bytes.size()), limits.max_ratio, limits.memory_bytes);
  return Verify(source, budget, name.empty() ? nullptr : ClaimOf(name));
}

}  // namespace backup_monitor
