// The state file reader on arbitrary bytes. Beyond not crashing: whatever decodes must save, and
// the saved file must decode to the same record and save to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "monitor/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace backup_monitor;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Result<backupState> state = DecodeState(bytes);
  if (!state) return 0;
  Result<std::string> saved = EncodeState(*state);
  if (!saved) std::abort();  // every time that decodes has a year from 0 to 9999
  Result<backupState> again = DecodeState(*saved);
  if (!again) std::abort();
  if (again->Date != state->Date || again->Alerted != state->Alerted ||
      again->StableCount != state->StableCount ||
      again->Snapshots.size() != state->Snapshots.size() || again->Kept != state->Kept ||
      again->LastVerdict.has_value() != state->LastVerdict.has_value() ||
      again->LastComplete.has_value() != state->LastComplete.has_value()) {
    std::abort();
  }
  for (const auto& [path, snap] : state->Snapshots) {
    const auto it = again->Snapshots.find(path);
    if (it == again->Snapshots.end() || it->second.Size != snap.Size ||
        it->second.ModTime.Instant != snap.ModTime.Instant ||
        it->second.ModTime.OffsetSeconds != snap.ModTime.OffsetSeconds) {
      std::abort();
    }
  }
  Result<std::string> resaved = EncodeState(*again);
  if (!resaved || *resaved != *saved) std::abort();
  return 0;
}
