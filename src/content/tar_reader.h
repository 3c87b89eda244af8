// tar archives (ustar, GNU and pax) read front to back: every header's checksum, every member's
// data present in full, and the end of the archive where tar puts it. Each regular file's bytes
// are handed to a check of their own, so a dump inside an archive is judged like one outside.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "content/byte_source.h"
#include "content/decode_budget.h"

namespace backup_monitor {

// True when `head` (the stream's first 512 bytes, or all of it if shorter) starts as a tar
// archive: "ustar" magic at offset 257 (POSIX "ustar\0" "00" or GNU "ustar  \0"). The header's
// checksum is not asked for: an archive whose first header is damaged is a tar archive, and
// ReadTar finds it faulty.
bool LooksLikeTar(std::span<const uint8_t> head);

struct TarSummary {
  // Entries as `tar -t` lists them: files, directories, links, devices; not the extended headers
  // that describe them.
  int64_t members = 0;
};

// Called for each regular-file member with a source over exactly that member's bytes; returns the
// member's fault. Whatever the callback leaves unread is skipped by the reader. Sparse members
// (GNU 'S' and pax GNU.sparse) are sized and skipped but not handed over: their stored bytes are
// not the file's bytes.
using TarMemberCheck = std::function<Status(std::string_view name, ByteSource& member)>;

// Reads the archive from `source`'s next byte to its end. A member's fault reads
// "tar: member NAME: <fault>", except a refusal of `budget` (when given), which passes unchanged.
Status ReadTar(ByteSource& source, const TarMemberCheck& check, TarSummary& summary,
               const DecodeBudget* budget = nullptr);

}  // namespace backup_monitor
