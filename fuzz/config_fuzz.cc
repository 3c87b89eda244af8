// Any bytes as a configuration file: a record or one error, never a crash, a leak, or a run away
// in time or memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  backup_monitor::Result<backup_monitor::Config> config = backup_monitor::DecodeConfig(bytes);
  if (!config) {
    // Every error the loader gives starts the same way; an empty or foreign text is a bug.
    if (!config.error().text().starts_with("yaml: ")) std::abort();
  }
  // Listing the keys, as backup-monitor-check asks, must neither change the outcome nor list more
  // than its cap.
  backup_monitor::DecodedKeys keys;
  backup_monitor::Result<backup_monitor::Config> listed =
      backup_monitor::DecodeConfig(bytes, &keys);
  if (listed.has_value() != config.has_value()) std::abort();
  if (!listed && listed.error().text() != config.error().text()) std::abort();
  if (keys.keys.size() > backup_monitor::DecodedKeys::kMaxListed) std::abort();
  return 0;
}
