/*
 * Builds the content check's fault and kind texts from the constants in fault_text.h, by plain
 * concatenation with offsets in decimal.
 */
#include "content/fault_text.h"

#include "content/dump_scanner.h"

namespace backup_monitor::content_text {

// Example: ("gzip", "MySQL dump") gives "gzip, MySQL dump"; if either is empty the other comes
// back alone, with no separator.
std::string Kind(std::string_view compression, std::string_view dump) {
  std::string kind(compression);
  if (!kind.empty() && !dump.empty()) kind += ", ";
  kind += dump;
  return kind;
}

std::string UnexpectedEnd(std::string_view format, int64_t offset) {
  return std::string(format) + ": unexpected end of stream after " + std::to_string(offset) +
         " bytes";
}

std::string FaultAt(std::string_view format, std::string_view reason, int64_t offset) {
  return std::string(format) + ": " + std::string(reason) + " at byte " + std::to_string(offset);
}

// The quoted line comes from the dump scanner's table; a kind that table does not know gets its
// first record's line, "-- Dump completed".
std::string NoCompletionLine(std::string_view dump_kind) {
  return std::string(dump_kind) + ": no \"" + std::string(CompletionLine(dump_kind)) +
         "\" line at the end";
}

std::string NamedButNot(std::string_view suffix, std::string_view format) {
  return "named " + std::string(suffix) + " but holds no " + std::string(format) + " stream";
}

}  // namespace backup_monitor::content_text

namespace backup_monitor::content_text {

std::string TarMember(std::string_view name) {
  return std::string(kTar) + ": member " + std::string(name);
}

std::string PgNoData(std::string_view what) {
  return std::string(kPgCustomArchive) + ": no data for " + std::string(what);
}

// Goes through FaultAt so it reads like the other faults: type 7 at offset 100 gives "PostgreSQL
// custom archive: unknown block type 7 at byte 100".
std::string PgUnknownBlockType(int type, int64_t offset) {
  return FaultAt(kPgCustomArchive, "unknown block type " + std::to_string(type), offset);
}

std::string PgUnknownBlockEntry(int64_t dump_id, int64_t offset) {
  return FaultAt(kPgCustomArchive, "unknown block for entry " + std::to_string(dump_id), offset);
}

}  // namespace backup_monitor::content_text
