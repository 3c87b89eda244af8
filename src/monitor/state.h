// The daily state: what one check run hands to the next through a small JSON file, so that the
// checks wait for a finished backup and run at most once per local day, across restarts too.
//
// The file is rewritten in place. Saves and loads of this process are serialised by one
// process-wide lock, and each takes an advisory flock(2) on the file (shared to read, exclusive to
// write), so neither an overlapping run nor another process that takes the lock (the companion
// tool) ever reads half a save.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "base/clock.h"
#include "base/error.h"

namespace backup_monitor {

// A point in time together with the zone offset it is shown in. Two values name the same moment
// when their instants are equal, whatever their offsets.
struct ZonedTime {
  absl::Time Instant = ZeroInstant();
  int32_t OffsetSeconds = 0;  // east of UTC

  // 0001-01-01T00:00:00Z: the time a snapshot entry without "mod_time" stands for.
  static absl::Time ZeroInstant();
};

struct fileSnapshot {
  int64_t Size = 0;
  ZonedTime ModTime;
};

// Path to its file's record. std::map orders std::string keys by unsigned byte value, which is
// the order the file lists them in.
using Snapshot = std::map<std::string, fileSnapshot>;

struct backupState {
  std::string Date;  // YYYY-MM-DD, or empty for a record that no usable file gave
  bool Alerted = false;
  Snapshot Snapshots;
  int64_t StableCount = 0;
};

// The largest state file that is read; a larger one is treated like a malformed one. At roughly
// 150 bytes per file this still holds a snapshot of some 100,000 backup files.
inline constexpr size_t kMaxStateFileBytes = 16 << 20;

// The state file's bytes for `state`: members in order, two-blank indentation, no final line
// break. Fails only for a "mod_time" whose year lies outside 0 to 9999.
Result<std::string> encodeState(const backupState& state);
// Decodes the bytes of a state file. Fails for anything that is not such a file: not JSON,
// truncated, a member of the wrong type, a "mod_time" that is not an RFC 3339 date and time,
// nesting deeper than any state file has.
Result<backupState> decodeState(std::string_view bytes);

// The state stored at `path`; a fresh record (empty Date) when the file is missing, unreadable,
// not a regular file, larger than kMaxStateFileBytes or malformed. Never fails, logs nothing.
backupState loadState(const std::string& path);
// Rewrites the file at `path` in place (created 0644 if missing; an existing file keeps its
// permissions and owner) and flushes it to disk.
Status saveState(const std::string& path, const backupState& state);

// Size and modification time of each listed path whose status can be read (following symbolic
// links), the time in the local zone's offset at that moment.
Snapshot takeSnapshot(const std::vector<std::string>& files, const Clock& clock = SystemClock());
// Same paths, sizes and modification instants.
bool snapshotsEqual(const Snapshot& stored, const Snapshot& current);
// Whether some listed path (following symbolic links) was modified on today's local date.
bool hasFilesModifiedToday(const std::vector<std::string>& files,
                           const Clock& clock = SystemClock());

}  // namespace backup_monitor
