// Reading SMTP replies: one or more lines "ddd-text" ... "ddd text", assembled into one reply
// whose code is that of its first line and whose text is the lines' texts joined by line feeds.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

struct SmtpReply {
  int code = 0;
  std::string text;
};

// The reply as an error value: "%03d %s" of its code and text.
Error ReplyError(const SmtpReply& reply);

// Whether an EHLO reply lists `keyword`: one of the lines after the first begins with it exactly
// (case-sensitive), followed by a blank or the end of the line.
bool ListsExtension(const SmtpReply& ehlo_reply, std::string_view keyword);

struct ReplyLine {
  int code = 0;
  bool more = false;  // a hyphen after the code: further lines follow
  std::string_view text;
};

// Parses one line without its line end: "short response: LINE" when it has fewer than four
// characters or its fourth is neither a blank nor a hyphen, "invalid response code: LINE" when its
// first three characters are not a number from 100 up.
Result<ReplyLine> ParseReplyLine(std::string_view line);

// A server can send without end; these bound what one reply may hold in memory. RFC 5321 allows
// 512 bytes per reply line, so honest servers stay far below both.
inline constexpr size_t kMaxReplyLineBytes = 8192;
inline constexpr size_t kMaxReplyBytes = 65536;

struct ReplyLimits {
  size_t line_bytes = kMaxReplyLineBytes;  // one line, without its line end
  size_t reply_bytes = kMaxReplyBytes;     // the reply's text, its lines joined
};

class ReplyReader {
 public:
  // Reads received bytes into the span; returns how many, 0 when the peer has closed.
  using ReadFn = std::function<Result<size_t>(std::span<char>)>;

  explicit ReplyReader(ReadFn read, ReplyLimits limits = {})
      : read_(std::move(read)), limits_(limits) {}

  // The next whole reply. A line end is LF, with an optional CR before it. Only the first line
  // must parse: a later line that does not parse, or that carries another code, is kept whole as
  // text and the reply goes on, as lenient clients have always done.
  Result<SmtpReply> Read();

 private:
  // The next line without its line end; it stays valid until the next call.
  Result<std::string_view> ReadLine();

  ReadFn read_;
  ReplyLimits limits_;
  // Received bytes: buffer_[start_, size) is not yet consumed, and buffer_[start_, scanned_)
  // is known to hold no line feed. Each byte is looked at once and moved at most once.
  std::string buffer_;
  size_t start_ = 0;
  size_t scanned_ = 0;
  std::array<char, 4096> chunk_;
};

}  // namespace backup_monitor
