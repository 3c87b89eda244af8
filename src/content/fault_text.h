// The texts of the content check, in one place: what a verdict's kind and fault read, so that
// the check, its tests and its callers agree on every byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace backup_monitor::content_text {

// Kinds.
inline constexpr std::string_view kGzip = "gzip";
inline constexpr std::string_view kZstd = "zstd";
inline constexpr std::string_view kXz = "xz";
inline constexpr std::string_view kMySqlDump = "MySQL dump";
inline constexpr std::string_view kMariaDbDump = "MariaDB dump";
inline constexpr std::string_view kPostgreSqlDump = "PostgreSQL dump";
inline constexpr std::string_view kPostgreSqlClusterDump = "PostgreSQL cluster dump";
inline constexpr std::string_view kBzip2 = "bzip2";
inline constexpr std::string_view kLz4 = "lz4";

// "gzip, MySQL dump"; either part may be empty.
std::string Kind(std::string_view compression, std::string_view dump);

// "<format>: unexpected end of stream after N bytes"
std::string UnexpectedEnd(std::string_view format, int64_t offset);
// "<format>: <reason> at byte N", e.g. "gzip: corrupt data at byte 4096"
std::string FaultAt(std::string_view format, std::string_view reason, int64_t offset);

// Reasons for FaultAt.
inline constexpr std::string_view kCorruptData = "corrupt data";
inline constexpr std::string_view kChecksumMismatch = "checksum mismatch";
inline constexpr std::string_view kDataAfterLastMember = "unexpected data after the last member";

// "MySQL dump: no \"-- Dump completed\" line at the end" (dump_scanner.h: CompletionLine)
std::string NoCompletionLine(std::string_view dump_kind);

// A name whose ending claims a compressed format that the file does not hold:
// "named .gz but holds no gzip stream".
std::string NamedButNot(std::string_view suffix, std::string_view format);
inline constexpr std::string_view kEmptyFile = "empty file";
inline constexpr std::string_view kUnexpectedDataAfterLastStream =
    "unexpected data after the last stream";

}  // namespace backup_monitor::content_text

namespace backup_monitor::content_text {

// Archives.
inline constexpr std::string_view kTar = "tar";
inline constexpr std::string_view kPgCustomArchive = "PostgreSQL custom archive";

// Reasons for FaultAt.
inline constexpr std::string_view kHeaderChecksumMismatch = "header checksum mismatch";
inline constexpr std::string_view kInvalidHeader = "invalid header";
inline constexpr std::string_view kDataAfterArchiveEnd =
    "unexpected data after the end of the archive";

// "tar: member NAME": the context of a member's own fault.
std::string TarMember(std::string_view name);
// "PostgreSQL custom archive: no data for table public.orders"
std::string PgNoData(std::string_view what);
// "PostgreSQL custom archive: unknown block type 7 at byte N"
std::string PgUnknownBlockType(int type, int64_t offset);
// "PostgreSQL custom archive: unknown block for entry 77 at byte N"
std::string PgUnknownBlockEntry(int64_t dump_id, int64_t offset);

}  // namespace backup_monitor::content_text
