// Feeds arbitrary server bytes to the SMTP reply reader, in pieces whose size the input picks,
// and checks what it hands back: a reply with a three-digit code and bounded text, or one of the
// reader's own failures. Memory stays bounded however long a line runs.
//
// The reader runs with small limits, so that inputs of a few hundred bytes reach every limit.
// With the real ones (8 KiB a line, 64 KiB a reply) the seeds, and so every input the fuzzer
// derives from them, would be tens of kilobytes read in pieces of one to 256 bytes: each run
// many times slower, for no more coverage.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "net/smtp_reply.h"

using backup_monitor::ListsExtension;
using backup_monitor::ReplyLimits;
using backup_monitor::ReplyReader;
using backup_monitor::Result;
using backup_monitor::SmtpReply;

namespace {

constexpr ReplyLimits kLimits{.line_bytes = 64, .reply_bytes = 512};

bool KnownFailure(std::string_view text) {
  for (std::string_view prefix :
       {"short response: ", "invalid response code: ", "reply line longer than ",
        "reply longer than ", "read: connection closed by server"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets how the bytes arrive: 1 to 256 at a time, as TLS records might split them.
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t pos = 0;
  ReplyReader reader(
      [&](std::span<char> buf) -> Result<size_t> {
        size_t n = std::min(std::min(piece, buf.size()), wire.size() - pos);
        std::copy_n(wire.data() + pos, n, buf.data());
        pos += n;
        return n;
      },
      kLimits);
  for (;;) {
    Result<SmtpReply> reply = reader.Read();
    if (!reply) {
      if (!KnownFailure(reply.error().text())) std::abort();
      return 0;
    }
    if (reply->code < 100 || reply->code > 999) std::abort();
    if (reply->text.size() > kLimits.reply_bytes) std::abort();
    (void)ListsExtension(*reply, "8BITMIME");
  }
}
