#include "tools/read_state.h"

#include <optional>
#include <utility>
#include <variant>

#include "monitor/state.h"

namespace backup_monitor {

StateReading ReadStateForReport(const std::string& path, absl::Duration lock_timeout) {
  Result<StateFileReading> reading = ReadStateFile(path, lock_timeout);
  if (!reading) return Fail(reading.error());
  if (backupState* record = std::get_if<backupState>(&*reading)) {
    return std::optional<backupState>(std::move(*record));
  }
  if (const auto* unusable = std::get_if<UnusableStateFile>(&*reading)) return Fail(unusable->why);
  if (const auto* malformed = std::get_if<MalformedStateFile>(&*reading)) {
    return Fail(malformed->why);
  }
  return std::nullopt;  // no file at the path
}

}  // namespace backup_monitor
