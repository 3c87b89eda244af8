// Webhook bodies: whatever bytes the title and description hold (file names reach them), the
// body is one valid JSON object of the fixed shape. A title and description that fit Discord's
// limits come back unchanged when it is read; a longer description comes back as some of its whole
// lines, in order, with one last line that counts the non-blank lines left out, and within the
// limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "notify/discord.h"

namespace {

using backup_monitor::DiscordLength;
using backup_monitor::kDiscordDescriptionLimit;
using backup_monitor::kDiscordEmbedTextLimit;

bool IsUtf8(std::string_view s) {
  while (!s.empty()) {
    const size_t n = backup_monitor::Utf8SequenceLength(s);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

size_t NonBlankLines(std::string_view s) {
  size_t count = 0;
  for (size_t start = 0; start <= s.size();) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    count += end > start;
    start = end + 1;
  }
  return count;
}

// The fitted description against the one it came from.
void CheckFitted(std::string_view title, std::string_view desc, const std::string& fitted) {
  const size_t title_length = DiscordLength(title);
  const size_t desc_length = DiscordLength(desc);
  // What the title leaves of the embed's room (none when the title alone is over it).
  const size_t room =
      std::min(kDiscordDescriptionLimit,
               kDiscordEmbedTextLimit - std::min(kDiscordEmbedTextLimit, title_length));
  if (desc_length <= room) {
    if (fitted != desc) std::abort();
    return;
  }
  const size_t last_line = fitted.rfind('\n') + 1;  // 0 when the marker stands alone
  const std::string_view kept = std::string_view(fitted).substr(0, last_line);
  // Each kept line is one of the description's lines, in their order.
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = desc.find('\n', start);
    lines.push_back(desc.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  size_t next = 0;
  for (size_t start = 0; start < kept.size();) {
    const size_t end = kept.find('\n', start);
    const std::string_view line = kept.substr(start, end - start);
    while (next < lines.size() && lines[next] != line) ++next;
    if (next == lines.size()) std::abort();
    ++next;
    start = end + 1;
  }
  const std::string marker =
      "\u2026 and " + std::to_string(NonBlankLines(desc) - NonBlankLines(kept)) + " more";
  if (fitted.substr(last_line) != marker) std::abort();
  // A title that leaves room for the marker leaves room for the whole description.
  const size_t fitted_length = DiscordLength(fitted);
  if (title_length + 32 <= kDiscordEmbedTextLimit &&
      (fitted_length > kDiscordDescriptionLimit ||
       title_length + fitted_length > kDiscordEmbedTextLimit)) {
    std::abort();
  }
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
  const std::string fitted = backup_monitor::FitDiscordDescription(title, desc);
  CheckFitted(title, desc, fitted);
  if (IsUtf8(title) && j["embeds"][0]["title"] != title) std::abort();
  if (IsUtf8(fitted) && j["embeds"][0]["description"] != fitted) std::abort();
  return 0;
}
