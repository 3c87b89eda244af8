#include "monitor/check_table.h"

namespace backup_monitor {

const CheckEntry* FindCheck(std::string_view name) {
  for (const CheckEntry* entry : CheckTable()) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

const CheckEntry* FindKeeper(std::string_view kept_key) {
  if (kept_key.empty()) return nullptr;
  for (const CheckEntry* entry : CheckTable()) {
    if (entry->kept_key == kept_key) return entry;
  }
  return nullptr;
}

std::vector<std::string_view> VerdictKeepingKeys(const Config& cfg) {
  std::vector<std::string_view> keys;
  if (cfg.Backup.StateFile.empty()) return keys;
  if (cfg.Backup.KeepVerdict) keys.emplace_back("backup.keep_verdict");
  if (!cfg.Metrics.Textfile.empty()) keys.emplace_back("metrics.textfile");
  if (!cfg.Heartbeat.Url.empty()) keys.emplace_back("heartbeat.url");
  // An optional check's verdict is worth keeping: its figures and reasons are not in the log alone.
  for (const CheckEntry* entry : CheckTable()) {
    if (!entry->key.empty() && entry->on(cfg)) keys.push_back(entry->key);
  }
  return keys;
}

bool KeepsVerdict(const Config& cfg) { return !VerdictKeepingKeys(cfg).empty(); }

}  // namespace backup_monitor
