// The check table: every check a run makes, in the order in which its reasons appear. A check is
// one file (monitor/check_*.cc) and one entry here. Its entry says when it is on, how it runs on
// the walk's files, what figures its verdict carries and what it keeps in the state file for the
// days after; the run, the state file and every report loop over the table and name no check
// (notify/channels.h is the same idea for channels).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "find/file_sizes.h"
#include "monitor/check_record.h"
#include "notify/format.h"

namespace backup_monitor {

// A figure of a check's verdict: a named number, and how each report shows it.
struct FigureSpec {
  std::string_view name{};         // its member in the state file's verdict: "faulty"
  std::string_view phrase{};       // after its number in --status: "incomplete or corrupt"
  std::string_view perfdata{};     // its --nagios performance label; empty: none
  std::string_view metric{};       // its gauge in the metrics file; empty: none
  std::string_view metric_help{};  // the gauge's HELP text
};

// A member of what a check keeps for the days after.
struct KeptMember {
  enum class Type { kString, kInteger };
  std::string_view name;  // its member in the state file: "date"
  Type type;
};

// What every check is given: the configuration, today's date (YYYY-MM-DD), the walk's files, and
// the records the state file keeps (none without a state file).
struct CheckInput {
  CheckInput(const Config& cfg, const std::string& today, const std::vector<std::string>& files,
             const KeptRecords& kept)
      : cfg(cfg), today(today), files(files), kept(kept) {}

  const Config& cfg;
  const std::string& today;
  const std::vector<std::string>& files;
  const KeptRecords& kept;

  // The files' sizes, read once for the whole run: at the first check that asks, or after the last
  // check. The checks that read the files' content come before those that ask, so that the sizes
  // are those of the files as that reading left them.
  const std::vector<FileSize>& Sizes() const {
    if (!sizes_) sizes_ = ReadFileSizes(files);
    return *sizes_;
  }

 private:
  mutable std::optional<std::vector<FileSize>> sizes_;
};

// What --run prints of one file under the check's label: the file, and what the check made of it.
struct ReportLine {
  std::string subject;
  std::string text;
};

// What one check gives back.
struct CheckResult {
  std::vector<AlertReason> reasons;      // in order; empty when it passed
  std::vector<int64_t> figures;          // one for each FigureSpec of its entry; empty when none
  std::vector<std::string> small_files;  // the entries the alert lists as small files
  std::vector<ReportLine> report;        // for --run; empty when there is nothing to show
};

struct CheckEntry {
  std::string_view name{};     // "content": also the member its figures are kept as
  std::string_view label{};    // how the checker's reports name it: "Content"
  std::string_view key{};      // the configuration key that switches it on; empty: always on
  std::string_view setting{};  // what backup-monitor-check's summary calls it: "file count"
  bool (*on)(const Config& cfg) = nullptr;
  // Reads the files' content: such a run takes the lock that keeps overlapping runs from reading
  // the same files, and alerting on them, twice (ChecksReadingFiles).
  bool reads_content = false;
  CheckResult (*run)(const CheckInput& in) = nullptr;
  // What backup-monitor-check's summary of a configuration says of it, when it is on.
  std::string (*summary)(const Config& cfg) = nullptr;
  std::span<const FigureSpec> figures{};

  // The state file's member it keeps for the days after; empty: it keeps nothing.
  std::string_view kept_key{};
  std::span<const KeptMember> kept_members{};
  // What it keeps once every check has run; `others_passed` says whether every other check passed.
  // None leaves the kept record as it was.
  std::optional<KeptRecord> (*keep)(const CheckInput& in, bool others_passed) = nullptr;
  // What --run --dry-run says of the kept record it compares with (none when the state file keeps
  // none), on today's date.
  std::string (*describe_kept)(const std::optional<KeptRecord>& kept,
                               const std::string& today) = nullptr;
};

// Every check, in the order in which they run and their reasons appear.
std::span<const CheckEntry* const> CheckTable();

// The entry named `name`; none for a name no check has.
const CheckEntry* FindCheck(std::string_view name);

// The entry that keeps the state file's member `kept_key`; none for another member.
const CheckEntry* FindKeeper(std::string_view kept_key);

// The settings that have the state file keep the day's verdict, as the configuration sets them:
// backup.keep_verdict, the reports that read the verdict (metrics.textfile, heartbeat.url), and
// the key of every optional check that is on. None without backup.state_file.
std::vector<std::string_view> VerdictKeepingKeys(const Config& cfg);

// Whether the state file keeps the day's verdict: some VerdictKeepingKeys. Without any of them the
// state file holds only its plain members.
bool KeepsVerdict(const Config& cfg);

}  // namespace backup_monitor
