#include "monitor/check_content.h"

#include <fmt/format.h>

#include <set>

#include "base/log.h"
#include "notify/format.h"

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

std::vector<std::string> FaultyFileEntries(const std::vector<ContentResult>& results) {
  std::vector<std::string> entries;
  for (const ContentResult& r : results) {
    if (r.verdict.outcome == ContentVerdict::Outcome::kFaulty) {
      entries.push_back(fmt::format("{} ({})", r.path, r.verdict.fault));
    }
  }
  return entries;
}

std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<std::string>& alertMsgs) {
  std::vector<ContentResult> results;
  std::set<std::string> seen;
  for (const std::string& path : files) {
    if (!seen.insert(path).second) continue;
    results.push_back(ContentResult{path, VerifyFile(path)});
  }
  const ContentCounts counts = CountContent(results);
  Logf("[{}] Content check: {} complete, {} incomplete or corrupt, {} not content-checked\n",
       cfg.App.Instance, counts.complete, counts.faulty, counts.unchecked);
  const std::vector<std::string> faulty = FaultyFileEntries(results);
  if (!faulty.empty()) alertMsgs.push_back(FaultyFilesMessage(faulty));
  return results;
}

std::mutex& ContentChecksRunning() {
  static std::mutex* const running = new std::mutex;  // never destroyed: detached runs use it
  return *running;
}

}  // namespace backup_monitor
