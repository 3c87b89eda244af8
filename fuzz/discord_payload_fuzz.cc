// Webhook bodies: whatever bytes the title and description hold (file names reach them), the
// body is one valid JSON object of the fixed shape, and a title and description that are valid
// UTF-8 come back unchanged when it is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "notify/discord.h"

namespace {

bool IsUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t n = backup_monitor::Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\x01');
  const std::string_view title = input.substr(0, cut);
  const std::string_view desc = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  const std::string body = backup_monitor::DiscordPayload(title, desc, "error");
  // Line breaks and tabs only ever appear escaped; so do the HTML-significant characters.
  if (body.find_first_of("\n\r\t<>&") != std::string::npos) std::abort();
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || j.size() != 2 || j["content"] != "" || j["embeds"].size() != 1 ||
      j["embeds"][0]["color"] != 15158332) {
    std::abort();
  }
  if (IsUtf8(title) && j["embeds"][0]["title"] != title) std::abort();
  if (IsUtf8(desc) && j["embeds"][0]["description"] != desc) std::abort();
  return 0;
}
