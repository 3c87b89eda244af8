#include "content/formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "content/decoders.h"
#include "content/fault_text.h"
#include "content/pg_archive.h"
#include "content/tar_reader.h"

namespace backup_monitor {
namespace {

using namespace std::string_view_literals;

bool HasAt(std::span<const uint8_t> head, size_t at, std::string_view bytes) {
  return head.size() >= at + bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<ptrdiff_t>(at),
                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// A frame, or a skippable frame (0x184D2A50 to 0x184D2A5F little-endian), which may come first in
// zstd and lz4 alike; zstd writes them, lz4 rarely does.
bool LooksLikeZstd(std::span<const uint8_t> head) {
  return HasAt(head, 0, "\x28\xb5\x2f\xfd"sv) ||
         (head.size() >= 4 && (head[0] & 0xf0) == 0x50 && HasAt(head, 1, "\x2a\x4d\x18"sv));
}

// "BZh", the block size '1' to '9', and the first block's magic (or an empty stream's end).
bool LooksLikeBzip2(std::span<const uint8_t> head) {
  return head.size() >= 10 && HasAt(head, 0, "BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
         (HasAt(head, 4, "\x31\x41\x59\x26\x53\x59"sv) ||
          HasAt(head, 4, "\x17\x72\x45\x38\x50\x90"sv));
}

// Reads a decoded stream to its end: its last checksums lie there.
Status Drain(ByteSource& source) {
  for (;;) {
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
  }
}

// A compressed stream: what it holds is judged as it is decoded, and the rest decoded for the
// checksums at its end.
template <std::unique_ptr<ByteSource> (*kDecoder)(ByteSource&, DecodeBudget&)>
Status Decompress(ByteSource& source, Layer& layer) {
  const std::unique_ptr<ByteSource> decoded = kDecoder(source, layer.budget());
  if (Status inner = layer.ReadInner(*decoded); !inner) return inner;
  return Drain(*decoded);
}

// Each member is judged as a stream of its own: a dump, a compressed stream, another archive.
Status ReadTarArchive(ByteSource& source, Layer& layer) {
  TarSummary summary;
  const auto check_member = [&](std::string_view /*name*/, ByteSource& member) {
    return layer.ReadMember(member);
  };
  return ReadTar(source, check_member, summary, &layer.budget());
}

Status ReadPgCustomArchive(ByteSource& source, Layer& layer) {
  PgArchiveSummary summary;
  if (Status read = ReadPgArchive(source, layer.budget(), summary); !read) return read;
  layer.kind() += fmt::format(", {} tables", summary.tables);
  return {};
}

// The archives come first: a tar header's magic lies at byte 257, behind whatever its first bytes
// hold. The compressed formats' first bytes differ from each other's.
constexpr Format kFormats[] = {
    {.kind = content_text::kTar, .recognise = &LooksLikeTar, .read = &ReadTarArchive},
    {.kind = content_text::kPgCustomArchive,
     .recognise = &LooksLikePgArchive,
     .read = &ReadPgCustomArchive},
    {.kind = content_text::kGzip,
     .magic = "\x1f\x8b\x08"sv,
     .suffixes = ".gz .tgz",
     .read = &Decompress<&GzipDecoder>},
    {.kind = content_text::kZstd,
     .recognise = &LooksLikeZstd,
     .suffixes = ".zst .zstd .tzst",
     .read = &Decompress<&ZstdDecoder>},
    {.kind = content_text::kXz,
     .magic = "\xfd\x37\x7a\x58\x5a\x00"sv,
     .suffixes = ".xz .txz",
     .read = &Decompress<&XzDecoder>},
    {.kind = content_text::kBzip2,
     .recognise = &LooksLikeBzip2,
     .suffixes = ".bz2 .tbz2 .tbz",
     .read = &Decompress<&Bzip2Decoder>},
    {.kind = content_text::kLz4,
     .magic = "\x04\x22\x4d\x18"sv,
     .suffixes = ".lz4",
     .read = &Decompress<&Lz4Decoder>},
};

// Whether `name` ends in `suffix` (lower case) in any case, and holds more than the suffix.
bool EndsWithFolded(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size()) return false;
  const std::string_view end = name.substr(name.size() - suffix.size());
  return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

bool Format::Recognises(std::span<const uint8_t> head) const {
  return recognise != nullptr ? recognise(head) : HasAt(head, magic_at, magic);
}

std::vector<std::string_view> Format::Suffixes() const {
  std::vector<std::string_view> all;
  for (std::string_view rest = suffixes; !rest.empty();) {
    all.push_back(rest.substr(0, rest.find(' ')));
    rest.remove_prefix(std::min(rest.size(), all.back().size() + 1));
  }
  return all;
}

std::span<const Format> Formats() { return kFormats; }

const Format* Recognise(std::span<const uint8_t> head) {
  for (const Format& format : kFormats) {
    if (format.Recognises(head)) return &format;
  }
  return nullptr;
}

std::optional<Claim> ClaimOf(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  for (const Format& format : kFormats) {
    for (const std::string_view suffix : format.Suffixes()) {
      if (EndsWithFolded(name, suffix)) return Claim{suffix, &format};
    }
  }
  return std::nullopt;
}

}  // namespace backup_monitor
