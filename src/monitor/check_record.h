// What a check leaves in the state file: the figures of its verdict (named numbers, kept inside
// "verdict" under the check's name) and what it keeps for the days after (a member of its own at
// the top of the file). Both are plain records here; the check's table entry
// (monitor/check_table.h) names their members, so that the state file's reader and writer, and
// every report, loop over the table and name no check.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace backup_monitor {

// One check's figures in a verdict.
struct FigureGroup {
  std::string check;            // the check's name, and the verdict's member that holds them
  std::vector<int64_t> values;  // one for each figure of the check's entry, in its order
};

// What a check keeps for the days after: one value for each member of its entry, in its order.
using KeptValue = std::variant<std::string, int64_t>;
struct KeptRecord {
  std::vector<KeptValue> values;

  bool operator==(const KeptRecord&) const = default;
};

// The records the state file keeps, by the member each is written as.
using KeptRecords = std::map<std::string, KeptRecord, std::less<>>;

}  // namespace backup_monitor
