#include "monitor/check_content.h"

#include <fmt/format.h>

#include <set>

#include "base/log.h"

namespace backup_monitor {

std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<std::string>& alertMsgs) {
  std::vector<ContentResult> results;
  std::set<std::string> seen;
  std::string faulty;
  int complete = 0, faults = 0, unchecked = 0;
  for (const std::string& path : files) {
    if (!seen.insert(path).second) continue;
    ContentVerdict verdict = VerifyFile(path);
    switch (verdict.outcome) {
      case ContentVerdict::Outcome::kComplete:
        ++complete;
        break;
      case ContentVerdict::Outcome::kFaulty:
        ++faults;
        faulty += fmt::format("- {} ({})", path, verdict.fault);
        break;
      case ContentVerdict::Outcome::kNotChecked:
        ++unchecked;
        break;
    }
    results.push_back(ContentResult{path, std::move(verdict)});
  }
  Logf("[{}] Content check: {} complete, {} incomplete or corrupt, {} not content-checked\n",
       cfg.App.Instance, complete, faults, unchecked);
  if (!faulty.empty()) alertMsgs.push_back("Incomplete or corrupt files:" + faulty);
  return results;
}

std::mutex& ContentChecksRunning() {
  static std::mutex* const running = new std::mutex;  // never destroyed: detached runs use it
  return *running;
}

}  // namespace backup_monitor
