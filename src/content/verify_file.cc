#include "content/verify_file.h"

#include <algorithm>
#include <cstring>

#include "content/byte_source.h"
#include "content/cpu_priority.h"
#include "content/decoders.h"
#include "content/dump_scanner.h"
#include "content/fault_text.h"
#include "content/file_source.h"
#include "content/io_priority.h"

namespace backup_monitor {
namespace {

enum class Format { kPlain, kGzip, kZstd, kXz };

// By the magic bytes only: a name says what a file should be, not what it is.
Format Recognise(std::span<const uint8_t> first) {
  const auto starts_with = [&](std::initializer_list<uint8_t> magic) {
    return first.size() >= magic.size() && std::equal(magic.begin(), magic.end(), first.begin());
  };
  if (starts_with({0x1f, 0x8b, 0x08})) return Format::kGzip;
  if (starts_with({0x28, 0xb5, 0x2f, 0xfd})) return Format::kZstd;
  // A skippable frame, 0x184D2A50 to 0x184D2A5F little-endian, may come first.
  if (first.size() >= 4 && (first[0] & 0xf0) == 0x50 && first[1] == 0x2a && first[2] == 0x4d &&
      first[3] == 0x18) {
    return Format::kZstd;
  }
  if (starts_with({0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00})) return Format::kXz;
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

ContentVerdict Verify(ByteSource& source) {
  ContentVerdict verdict;
  const auto finish = [&](ContentVerdict::Outcome outcome) {
    verdict.outcome = outcome;
    verdict.bytes_read = source.bytes_read();
    return verdict;
  };
  auto first = source.Next();
  if (!first) {
    verdict.fault = first.error().text();
    return finish(ContentVerdict::Outcome::kFaulty);
  }
  if (first->empty()) return finish(ContentVerdict::Outcome::kNotChecked);
  const Format format = Recognise(*first);
  source.PutBack(first->size());

  DumpScanner scanner;
  std::string_view compression;
  Status status;
  switch (format) {
    case Format::kGzip:
      compression = content_text::kGzip;
      status = CheckGzip(source, scanner);
      break;
    case Format::kZstd:
      compression = content_text::kZstd;
      status = CheckZstd(source, scanner);
      break;
    case Format::kXz:
      compression = content_text::kXz;
      status = CheckXz(source, scanner);
      break;
    case Format::kPlain:
      status = CheckPlain(source, scanner);
      break;
  }
  const std::string_view dump = scanner.DumpKind();
  verdict.kind = content_text::Kind(compression, dump);
  if (!status) {
    verdict.fault = status.error().text();
    return finish(ContentVerdict::Outcome::kFaulty);
  }
  if (verdict.kind.empty()) return finish(ContentVerdict::Outcome::kNotChecked);
  if (!dump.empty() && !scanner.Completed()) {
    verdict.fault = content_text::NoCompletionLine(dump);
    return finish(ContentVerdict::Outcome::kFaulty);
  }
  return finish(ContentVerdict::Outcome::kComplete);
}

}  // namespace

ContentVerdict VerifyFile(const std::string& path) {
  const IdleIoPriority idle;
  const IdleCpuPriority idle_cpu;
  auto source = FileSource::Open(path);
  if (!source) {
    ContentVerdict verdict;
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = source.error().text();
    return verdict;
  }
  return Verify(**source);
}

ContentVerdict VerifyBytes(std::string_view bytes, size_t block_size) {
  MemorySource source(bytes, block_size);
  return Verify(source);
}

}  // namespace backup_monitor
