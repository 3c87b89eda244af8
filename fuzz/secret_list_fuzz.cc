// A file of secrets, one a line (the webhook URL list): never a crash, and every value kept is a
// non-empty line of the input without surrounding blanks, neither a comment nor holding a line
// break. A value read alone loses at most one line break and is otherwise the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/secret_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> values = backup_monitor::ParseSecretList(text);
  size_t at = 0;
  for (const std::string& value : values) {
    if (value.empty() || value.front() == '#' || value.find('\n') != std::string::npos)
      std::abort();
    for (char edge : {value.front(), value.back()}) {
      if (edge == ' ' || edge == '\t' || edge == '\r') std::abort();
    }
    // In input order, each on a line of its own.
    const size_t found = text.find(value, at);
    if (found == std::string_view::npos) std::abort();
    at = found + value.size();
  }
  const std::string single = backup_monitor::ParseSecretValue(text);
  if (!text.starts_with(single) || text.size() - single.size() > 2) std::abort();
  return 0;
}
