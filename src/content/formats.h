// The formats the content check knows, one record each in one table: the bytes that tell it, the
// name endings that claim it, the kind a verdict shows for it and the reader that judges it. A
// stream is the first format, in table order, whose bytes it starts with; a stream no record
// recognises is read as plain text, where dump_scanner.h looks for a dump's header (a line
// anywhere in the decoded text's first KiB, which no fixed bytes can tell).
//
// A new format is its reader (a decoder in decoders.h, or a reader file of its own like
// tar_reader.h) and one record in formats.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "content/byte_source.h"
#include "content/decode_budget.h"

namespace backup_monitor {

// What a format's reader may ask of the check that recognised its stream.
class Layer {
 public:
  virtual ~Layer() = default;
  // Every decoded byte is counted here; a refusal passes up unchanged.
  virtual DecodeBudget& budget() = 0;
  // The kind this layer shows, as its record names it; a reader may add what it counted
  // ("PostgreSQL custom archive, 42 tables").
  virtual std::string& kind() = 0;
  // Judges the one stream this one holds, a compressed stream's content: its kinds follow this
  // layer's ("gzip, MySQL dump").
  virtual Status ReadInner(ByteSource& inner) = 0;
  // Judges one of the streams an archive holds as a file of its own: its kinds are not shown.
  virtual Status ReadMember(ByteSource& member) = 0;
};

// Reads `source` from the format's first byte as far as its verdict needs; a fault is the failure.
using FormatReader = Status (*)(ByteSource& source, Layer& layer);

struct Format {
  // The verdict's kind for it, from fault_text.h, where its reader's faults find it too.
  std::string_view kind = {};
  // The bytes it starts with: `magic` at offset `magic_at` of the stream ...
  size_t magic_at = 0;
  std::string_view magic = {};
  // ... or, where fixed bytes do not say enough, a test of the stream's first bytes (at most
  // HeadSource::kHeadBytes of them).
  bool (*recognise)(std::span<const uint8_t> head) = nullptr;
  // Name endings, lower case, separated by spaces: a file so named must hold this format.
  std::string_view suffixes = {};
  FormatReader read = nullptr;

  bool Recognises(std::span<const uint8_t> head) const;
  std::vector<std::string_view> Suffixes() const;
};

// Every record, in the order a stream is tried against them.
std::span<const Format> Formats();

// The first format `head` (a stream's first bytes) is recognised as; nullptr for none. By the
// bytes only: a name says what a file should be, not what it is.
const Format* Recognise(std::span<const uint8_t> head);

struct Claim {
  std::string_view suffix;  // as the record spells it
  const Format* format;
};

// The format whose suffix, in any case, ends the last part of `path`; nullopt for none.
std::optional<Claim> ClaimOf(std::string_view path);

}  // namespace backup_monitor
