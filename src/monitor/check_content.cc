#include "monitor/check_content.h"

#include <fmt/format.h>

#include <set>

#include "base/log.h"
#include "config/settings.h"

namespace backup_monitor {

ContentCounts CountContent(const std::vector<ContentResult>& results) {
  ContentCounts counts;
  for (const ContentResult& r : results) {
    switch (r.verdict.outcome) {
      case ContentVerdict::Outcome::kComplete:
        ++counts.complete;
        break;
      case ContentVerdict::Outcome::kFaulty:
        ++counts.faulty;
        break;
      case ContentVerdict::Outcome::kNotChecked:
        ++counts.unchecked;
        break;
    }
  }
  return counts;
}

std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<std::string>& alertMsgs) {
  std::vector<ContentResult> results;
  std::set<std::string> seen;
  const VerifyLimits limits{VerifyMemoryBytes(cfg.Backup), VerifyMaxRatio(cfg.Backup)};
  std::string faulty;
  for (const std::string& path : files) {
    if (!seen.insert(path).second) continue;
    ContentVerdict verdict = VerifyFile(path, limits);
    if (verdict.outcome == ContentVerdict::Outcome::kFaulty) {
      faulty += fmt::format("- {} ({})", path, verdict.fault);
    }
    results.push_back(ContentResult{path, std::move(verdict)});
  }
  const ContentCounts counts = CountContent(results);
  Logf("[{}] Content check: {} complete, {} incomplete or corrupt, {} not content-checked\n",
       cfg.App.Instance, counts.complete, counts.faulty, counts.unchecked);
  if (!faulty.empty()) alertMsgs.push_back("Incomplete or corrupt files:" + faulty);
  return results;
}

std::mutex& ContentChecksRunning() {
  static std::mutex* const running = new std::mutex;  // never destroyed: detached runs use it
  return *running;
}

}  // namespace backup_monitor
