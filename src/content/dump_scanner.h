// Recognises a database dump in plain text by its header and tells whether it ends with the line
// its dump tool writes last. Sees the (decoded) stream once, keeping only its first bytes and a
// rolling tail, however long the stream is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace backup_monitor {

class DumpScanner {
 public:
  // The header is looked for in lines that start within this many first bytes: newer MariaDB
  // tools put a sandbox-mode line before it.
  static constexpr size_t kHeadBytes = 1024;
  // The completion line must lie within this many last bytes: recent pg_dump writes a line or two
  // after it.
  static constexpr size_t kTailBytes = 4096;

  // The next bytes of the stream.
  void Feed(std::span<const uint8_t> bytes);
  // The stream skips ahead: bytes before the next Feed are not seen.
  void Skip();
  // True once enough of the stream was seen to know the header (or its absence).
  bool head_known() const { return head_.size() >= kHeadKeep; }
  // "MySQL dump", "MariaDB dump", "PostgreSQL dump", "PostgreSQL cluster dump", or empty: judged
  // on what was seen so far.
  std::string_view DumpKind() const;
  // Whether the bytes seen last end with the dump kind's completion line.
  bool Completed() const;

 private:
  // A header line starting just before kHeadBytes is kept whole.
  static constexpr size_t kHeadKeep = kHeadBytes + 64;
  // One byte more than kTailBytes: the line break before the first line of the tail.
  static constexpr size_t kTailKeep = kTailBytes + 1;

  std::string head_;
  std::string tail_;
  int64_t seen_ = 0;  // bytes fed
  bool skipped_ = false;
};

// The line the dump kind's tool writes last: "-- Dump completed" (followed by a date),
// "-- PostgreSQL database dump complete", "-- PostgreSQL database cluster dump complete".
std::string_view CompletionLine(std::string_view dump_kind);

}  // namespace backup_monitor
