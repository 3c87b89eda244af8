// The keys of a configuration file as the decoder met them: where each one is written and whether
// the daemon reads it. The daemon never asks for them and skips a key it does not know;
// backup-monitor-check names such keys, and the lines of the values it finds fault with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace backup_monitor {

struct DecodedKey {
  // From the top: keys joined by ".", list positions in brackets ("backup.folders[1]",
  // "notify.rate_limits[0].period"). A key that is not a plain name (letters, digits, _ and -)
  // is shown quoted as fault messages show it, and cut short when it is long.
  std::string path;
  // The key as the path's last step shows it; empty for a list element.
  std::string name;
  // Where the key, or the list element, is written; counted from 1.
  int line = 0;
  // False for a key that no field of its record has: the decoder skipped it.
  bool known = true;
  // A list element that is null, which the decoder drops from its list.
  bool null = false;
  // For a skipped key, the keys its record reads, in the order the record lists them.
  std::vector<std::string> record_keys;
};

struct DecodedKeys {
  // At most this many are listed; a document with more is no hand-written configuration.
  static constexpr size_t kMaxListed = 10000;

  // Every key and list element in the order decoded (a merged mapping's keys after the keys of the
  // mapping that merges them).
  std::vector<DecodedKey> keys;
  // How many were met beyond kMaxListed.
  size_t unlisted = 0;
};

}  // namespace backup_monitor
