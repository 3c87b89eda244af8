// Duration texts: never a crash, and an accepted text must read the same with a sign in front
// (negated for "-"), since the sign applies to the whole sum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "schedule/duration.h"

using backup_monitor::ParseDuration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseDuration(text);
  if (!parsed || text.empty() || text[0] == '+' || text[0] == '-') return 0;
  auto plus = ParseDuration("+" + std::string(text));
  auto minus = ParseDuration("-" + std::string(text));
  if (!plus || !minus || *plus != *parsed || *minus != -*parsed) std::abort();
  return 0;
}
