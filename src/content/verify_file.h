// Whether a backup file's content is complete: recognised by its first bytes (never its name),
// decoded to its end with every checksum the format carries, and, for a database dump in plain
// text (bare or inside the compression), ended by the completion line its dump tool writes last.
//
// A dump can be tens of gigabytes on a host whose page cache belongs to the database, so the file
// is read once, front to back, in large blocks, at idle I/O priority, and its pages are dropped
// from the cache behind the reader. A dump in plain text needs no decoding: only its first block
// and its last few KiB are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace backup_monitor {

struct ContentVerdict {
  enum class Outcome {
    kComplete,    // recognised and complete
    kFaulty,      // recognised, and incomplete or corrupt; or unreadable
    kNotChecked,  // no format this check knows: nothing to say about it
  };
  Outcome outcome = Outcome::kNotChecked;
  // What the content was recognised as, for the operator: "gzip", "zstd", "xz", "MySQL dump",
  // "gzip, MySQL dump", "zstd, PostgreSQL dump", ...; empty when not recognised.
  std::string kind;
  // Why the file is faulty, in the words the alert lists after the path, e.g.
  // "gzip: unexpected end of stream after 1048576 bytes"; empty unless kFaulty.
  std::string fault;
  // How many bytes of the file were read.
  int64_t bytes_read = 0;
};

// Reads the file at `path` (following symbolic links, as discovery does) and judges its content.
// Never fails as a whole: a file that cannot be opened or read is kFaulty with the reason.
ContentVerdict VerifyFile(const std::string& path);

// Judges content held in memory, handed to the decoders in blocks of `block_size` bytes: for tests
// and the fuzz target, which see the same decisions VerifyFile makes.
ContentVerdict VerifyBytes(std::string_view bytes, size_t block_size = 1 << 20);

}  // namespace backup_monitor
