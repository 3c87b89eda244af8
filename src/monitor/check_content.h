// The content check: each found file read to its end (content/verify_file.h), so that a dump cut
// off by a full disk or a killed job, or one with a corrupt block, alerts even though it exists
// and is large.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "content/verify_file.h"

namespace backup_monitor {

struct ContentResult {
  std::string path;
  ContentVerdict verdict;
};

// How many of the verdicts came to each outcome: what the run logs and the metrics report.
struct ContentCounts {
  int64_t complete = 0;
  int64_t faulty = 0;
  int64_t unchecked = 0;
};
ContentCounts CountContent(const std::vector<ContentResult>& results);

// Reads one file's content: VerifyFile, or a stand-in in tests.
using ContentReader = std::function<ContentVerdict(const std::string& path, const VerifyLimits&,
                                                   std::atomic<int64_t>* progress)>;

// A read that has made no progress for this long is given up: the file is not content-checked,
// and the run goes on to its verdict and releases ContentChecksRunning. The reading thread, stuck
// in the kernel on a hung network file system or a failing disk, is left to end on its own.
inline constexpr std::chrono::seconds kContentStallLimit = std::chrono::minutes(10);

// "PATH (REASON)" for each faulty file of `results`, in order: the entries of the alert message.
std::vector<std::string> FaultyFileEntries(const std::vector<ContentResult>& results);

// Verifies each distinct path of `files` once, in order (a path reached from two folders is read
// once: a dump can take minutes to read), logs a line for each file that passed a bound of the
// check and one summary line, and adds "Incomplete or corrupt files:- PATH (REASON)- ..." to
// `alertMsgs` when any is faulty.
std::vector<ContentResult> CheckContent(const Config& cfg, const std::vector<std::string>& files,
                                        std::vector<std::string>& alertMsgs,
                                        const ContentReader& read = VerifyFile,
                                        std::chrono::milliseconds stall_limit = kContentStallLimit);

// Held by the run whose checks read the files' content, for as long as its checks and its
// verdict take. Reading takes long enough for the next scheduled runs to pass the gate too before
// the verdict is saved; they try this lock, never wait for it, and end when another run holds it,
// so that one day's files are read, and alerted on, once.
std::mutex& ContentChecksRunning();

}  // namespace backup_monitor
