// Whether a backup file's content is complete: recognised by its first bytes (never its name),
// decoded to its end with every checksum the format carries, and, for a database dump in plain
// text (bare or inside the compression), ended by the completion line its dump tool writes last.
// What a compressed stream or a tar archive holds is judged the same way, layer by layer.
//
// A dump can be tens of gigabytes on a host whose page cache belongs to the database, so the file
// is read once, front to back, in large blocks, at idle I/O and CPU priority, and its pages are
// dropped from the cache behind the reader. A dump in plain text needs no decoding: only its first
// block and its last few KiB are read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/decode_budget.h"

namespace backup_monitor {

struct ContentVerdict {
  enum class Outcome {
    kComplete,    // recognised and complete
    kFaulty,      // recognised, and incomplete or corrupt; or unreadable
    kNotChecked,  // nothing to say about it: see `unchecked`
  };
  Outcome outcome = Outcome::kNotChecked;
  // What the content was recognised as, for the operator: "gzip", "zstd", "xz", "MySQL dump",
  // "gzip, MySQL dump", "zstd, PostgreSQL dump", "gzip, tar", "PostgreSQL custom archive, 42
  // tables", ...; empty when not recognised.
  std::string kind;
  // Why the file is faulty, in the words the alert lists after the path, e.g.
  // "gzip: unexpected end of stream after 1048576 bytes"; empty unless kFaulty.
  std::string fault;
  // Why the file was not judged: "no format it knows", or a bound it passed ("needs a 2 GiB
  // window; the limit is 128 MiB"); empty unless kNotChecked.
  std::string unchecked;
  // How many bytes of the file were read.
  int64_t bytes_read = 0;
};

inline constexpr std::string_view kNoFormatItKnows = "no format it knows";

struct VerifyLimits {
  uint64_t memory_bytes = DecodeBudget::kDefaultMemoryBytes;
  int64_t max_ratio = DecodeBudget::kDefaultMaxRatio;
};

// Reads the file at `path` (following symbolic links, as discovery does) and judges its content.
// A name ending in a compressed format's suffix (".gz", ".zst", ...) must hold that format.
// Never fails as a whole: a file that cannot be opened or read is kFaulty with the reason.
// `progress`, when given, follows the bytes read, for a caller that watches for a stalled read.
ContentVerdict VerifyFile(const std::string& path, const VerifyLimits& limits = {},
                          std::atomic<int64_t>* progress = nullptr);

// Judges content held in memory, handed to the decoders in blocks of `block_size` bytes: for tests
// and the fuzz target, which see the same decisions VerifyFile makes. `name` plays the file's
// name.
ContentVerdict VerifyBytes(std::string_view bytes, size_t block_size = 1 << 20,
                           const VerifyLimits& limits = {}, std::string_view name = {});

}  // namespace backup_monitor
