// The content check on any bytes: never a crash, never a hang, and a verdict always in one of its
// documented shapes. The same bytes handed out in small blocks reach the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "content/verify_file.h"

using backup_monitor::ContentVerdict;
using backup_monitor::VerifyBytes;

namespace {

bool Documented(const ContentVerdict& verdict, size_t size) {
  if (verdict.bytes_read < 0 || static_cast<size_t>(verdict.bytes_read) > size) return false;
  switch (verdict.outcome) {
    case ContentVerdict::Outcome::kComplete:
      return !verdict.kind.empty() && verdict.fault.empty();
    case ContentVerdict::Outcome::kNotChecked:
      return verdict.kind.empty() && verdict.fault.empty();
    case ContentVerdict::Outcome::kFaulty:
      break;
  }
  const std::string_view fault = verdict.fault;
  if (verdict.kind.empty()) return false;  // memory never fails to read
  for (const std::string_view prefix :
       {"gzip: ", "zstd: ", "xz: ", "bzip2: ", "lz4: ", "tar: ", "PostgreSQL custom archive: ",
        "MySQL dump: no ", "MariaDB dump: no ", "PostgreSQL dump: no ",
        "PostgreSQL cluster dump: "}) {
    if (fault.starts_with(prefix) &&
        verdict.kind.find(prefix.substr(0, prefix.find(':'))) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ContentVerdict whole = VerifyBytes(bytes);
  const ContentVerdict blocks = VerifyBytes(bytes, 8 + size % 23);
  if (!Documented(whole, size) || !Documented(blocks, size)) std::abort();
  if (whole.outcome != blocks.outcome) std::abort();
  return 0;
}
