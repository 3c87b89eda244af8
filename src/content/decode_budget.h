// What one content check may spend: decoding memory (the window or dictionary a compressed
// stream asks for) and decoded bytes (a small file that decodes to terabytes would hold the reader
// for hours). A stream beyond either bound is not judged at all: it is neither complete nor
// faulty, and the reason is kept for the verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/error.h"
#include "config/settings.h"

namespace backup_monitor {

class DecodeBudget {
 public:
  // The bounds a configuration without backup.verify_memory_mib and backup.verify_max_ratio sets.
  static constexpr uint64_t kDefaultMemoryBytes = uint64_t{kDefaultVerifyMemoryMiB} << 20;
  static constexpr int64_t kDefaultMaxRatio = kDefaultVerifyMaxRatio;

  DecodeBudget() = default;
  // `max_ratio` times `file_size` decoded bytes in all (every layer of a file counts), `memory`
  // bytes of window or dictionary.
  DecodeBudget(int64_t file_size, int64_t max_ratio, uint64_t memory);

  // Counts `count` more decoded bytes. Past the bound it records why the file is not judged and
  // fails; the decoder hands the failure up unchanged.
  Status Spend(size_t count);
  // Records that the stream needs more than the bound allows (e.g. "needs a 2 GiB window; the
  // limit is 128 MiB") and returns the failure for the decoder to hand up.
  Error Refuse(std::string reason);

  uint64_t memory() const { return memory_; }
  int64_t max_output() const { return max_output_; }
  int64_t spent() const { return spent_; }
  // Why the file could not be judged; empty unless a bound was reached.
  const std::string& refused() const { return refused_; }

 private:
  int64_t max_output_ = std::numeric_limits<int64_t>::max();
  int64_t max_ratio_ = 0;
  uint64_t memory_ = kDefaultMemoryBytes;
  int64_t spent_ = 0;
  std::string refused_;
};

// "2 GiB", "128 MiB", "512 KiB", "100 bytes": the largest binary unit that divides evenly, else MiB
// rounded up.
std::string MemoryText(uint64_t bytes);

}  // namespace backup_monitor
