// The content check: each found file read to its end (content/verify_file.h), so that a dump cut
// off by a full disk or a killed job, or one with a corrupt block, alerts even though it exists
// and is large.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "content/verify_file.h"
#include "monitor/check_table.h"

namespace backup_monitor {

struct ContentResult {
  std::string path;
  ContentVerdict verdict;
};

// Reads one file's content: VerifyFile, or a stand-in in tests.
using ContentReader = std::function<ContentVerdict(const std::string& path, const VerifyLimits&,
                                                   std::atomic<int64_t>* progress)>;

// A read that has made no progress for this long is given up: the file is not content-checked,
// and the run goes on to its verdict and releases ContentChecksRunning. The reading thread, stuck
// in the kernel on a hung network file system or a failing disk, is left to end on its own.
inline constexpr std::chrono::seconds kContentStallLimit = std::chrono::minutes(10);

// Verifies each distinct path of `files` once, in order (a path reached from two folders is read
// once: a dump can take minutes to read), logs a line for each file that passed a bound of the
// check and one summary line, and adds "Incomplete or corrupt files:- PATH (REASON)- ..." to
// `reasons` when any is faulty (in Discord, the heading and then a line for each file).
std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<AlertReason>& reasons,
                                        const ContentReader& read = VerifyFile,
                                        std::chrono::milliseconds stall_limit = kContentStallLimit);

// backup.verify_content: the check table's entry. Its figures count the files that were complete,
// faulty and not content-checked.
extern const CheckEntry kContentCheck;

}  // namespace backup_monitor
