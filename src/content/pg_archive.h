// pg_dump's custom format (pg_dump -Fc), read front to back: the header, the table of contents,
// then every data block inflated to its end. An archive is complete when every entry the table of
// contents promises data for has its block and every block decodes whole.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "content/byte_source.h"
#include "content/decode_budget.h"

namespace backup_monitor {

// "PGDMP" and a format byte of 1 (custom; 3 is a directory archive's toc.dat).
bool LooksLikePgArchive(std::span<const uint8_t> head);

struct PgArchiveSummary {
  int64_t tables = 0;  // entries "TABLE DATA" whose data block was read
};

// Every decoded byte is counted in `budget`; its refusal passes up unchanged, as does the refusal
// of an archive version this reader does not know (neither complete nor faulty).
Status ReadPgArchive(ByteSource& source, DecodeBudget& budget, PgArchiveSummary& summary);

}  // namespace backup_monitor
