// The daily state: what one check run hands to the next through a small JSON file, so that the
// checks wait for a finished backup and run at most once per local day, across restarts too.
//
// A save writes a new file beside the old one and renames it into place, so that a save cut off
// (a full disk, an I/O error, a kill) leaves the previous record whole. Saves and loads of this
// process are serialised by one process-wide lock, and each takes an advisory flock(2) on the
// file at the path (shared to read, exclusive to write; one that finds the file replaced while it
// waited locks the new one), so neither an overlapping run nor another process that takes the
// lock (the companion tool) ever reads half a save. Both locks are waited for a bounded time only:
// a process that holds the file's lock for ever must not stop every later run with it.
//
// The path is never followed through a symbolic link at its last element: a link planted there
// would otherwise have the daemon truncate and overwrite whatever file the link names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/time/time.h"
#include "base/clock.h"
#include "base/error.h"
#include "find/discovery.h"
#include "monitor/check_record.h"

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

// The day's verdict, as the run that reached it saw it. Kept in the state file so that every
// report, in this process or after a restart, says what today's check said until the next day's
// check.
struct Verdict {
  ZonedTime Time;
  bool Passed = false;
  std::vector<std::string> Reasons;  // the alert's texts; empty when it passed
  int64_t Files = 0;                 // found files, a path found twice counted twice
  int64_t Bytes = 0;                 // their total size
  std::vector<FigureGroup> Figures;  // of the checks that ran and give figures, in table order
  std::vector<UnreadableFolder> UnreadableFolders;

  // The figures of the check named `check`; none when it did not run.
  const FigureGroup* FiguresOf(std::string_view check) const;
};

// The last day whose checks all passed with files found: when, and how big its backup was.
struct CompleteDay {
  std::string Date;  // YYYY-MM-DD
  ZonedTime Time;    // of its verdict
  int64_t Bytes = 0;
};

struct backupState {
  std::string Date;  // YYYY-MM-DD, or empty for a record that no usable file gave
  bool Alerted = false;
  Snapshot Snapshots;
  int64_t StableCount = 0;
  // What the checks keep for the days after (monitor/check_table.h), by member name; each only
  // kept (and written) while its check is on, so that without it the file's bytes are unchanged.
  KeptRecords Kept;
  // The kept verdict (backup.keep_verdict, or any report or check that reads it): the last
  // verdict, and the last complete day. Written, as "verdict" and "last_complete", only while kept.
  std::optional<Verdict> LastVerdict;
  std::optional<CompleteDay> LastComplete;
};

// The largest state file that is read; a larger one is unusable (never read). At roughly
// 150 bytes per file this still holds a snapshot of some 100,000 backup files.
inline constexpr size_t kMaxStateFileBytes = 16 << 20;

// How long a load or a save waits for the state file's lock before it gives up. Saves take
// milliseconds, so only a stuck process holds the lock this long.
inline constexpr absl::Duration kStateLockTimeout = absl::Seconds(30);

// The state file's bytes for `state`: members in order, two-blank indentation, no final line
// break; then each kept record in the check table's order, the verdict and the last complete day,
// each only when the record has it. Fails only for a "mod_time" whose
// year lies outside 0 to 9999.
Result<std::string> EncodeState(const backupState& state);
// Decodes the bytes of a state file. Fails for anything that is not such a file: not JSON,
// truncated, a member of the wrong type, a "mod_time" that is not an RFC 3339 date and time
// (any number of fraction digits, kept to the nanosecond; "T" and "Z" in either case), nesting
// deeper than any state file has.
Result<backupState> DecodeState(std::string_view bytes);

// No file at the path.
struct NoStateFile {};
// Something at the path that is never read: a symbolic link, a directory or other file that is
// not a regular one, a file larger than kMaxStateFileBytes, one this process may not open, or a
// path it cannot look at (a folder it may not search, a file where a folder should be). `why`
// names the path: "PATH is a directory", "open PATH: permission denied", "lstat PATH: reason".
struct UnusableStateFile {
  Error why;
};
// A file whose bytes are no state file: "PATH: malformed state file".
struct MalformedStateFile {
  Error why;
};
// What one read of a state file's path found, the record included when there was one.
using StateFileReading =
    std::variant<NoStateFile, UnusableStateFile, MalformedStateFile, backupState>;

// Reads the path once, under both locks (shared on the file) and without following a symbolic
// link at its last element, and says what is there. Logs nothing.
//
// Fails when a state file may well be there but could not be read now: its lock was not had
// within `lock_timeout` ("lock PATH: timed out after 30s"), or opening or reading it failed for
// a passing reason (out of descriptors or memory, an I/O error). A fresh record in that case
// could check, and alert, a second time on a day already done.
Result<StateFileReading> ReadStateFile(const std::string& path,
                                       absl::Duration lock_timeout = kStateLockTimeout);
// The record ReadStateFile finds, or a fresh record (empty Date) for any other reading: no file,
// an unusable or a malformed one all start the day afresh. Fails as ReadStateFile does.
Result<backupState> loadState(const std::string& path,
                              absl::Duration lock_timeout = kStateLockTimeout);
// Replaces the file at `path` with the record, flushed to disk before it takes the old file's
// place (created 0644 if missing; an existing file's permissions are kept, its owner becomes this
// process's user). A save that fails leaves the previous record as it was. Fails with "open PATH:
// too many levels of symbolic links" for a symbolic link at `path`, and with "lock PATH: timed out
// after 30s" when the lock was not had within `lock_timeout`.
Status saveState(const std::string& path, const backupState& state,
                 absl::Duration lock_timeout = kStateLockTimeout);

// Whose files a save to `path` writes: the owner of the state file, or, while it does not exist
// yet, of the folder it will be created in (`is_folder`). A run by another user would leave the
// file unwritable for the daemon's own user, or fail its own saves. Nothing when neither can be
// examined. A symbolic link at `path` counts as the file (it is never followed).
struct StateFileOwner {
  uid_t uid = 0;
  std::string path;  // the file or the folder
  bool is_folder = false;
};
std::optional<StateFileOwner> OwnerOfStateFile(const std::string& path);

// Size and modification time of each listed path whose status can be read (following symbolic
// links), the time in the local zone's offset at that moment.
Snapshot takeSnapshot(const std::vector<std::string>& files, const Clock& clock = SystemClock());
// Same paths, sizes and modification instants.
bool snapshotsEqual(const Snapshot& stored, const Snapshot& current);
// Whether some listed path (following symbolic links) was modified on today's local date.
bool hasFilesModifiedToday(const std::vector<std::string>& files,
                           const Clock& clock = SystemClock());

}  // namespace backup_monitor
