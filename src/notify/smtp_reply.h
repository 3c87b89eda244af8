// Reading SMTP replies: one or more lines "ddd-text" ... "ddd text", assembled into one reply
// whose code is that of its first line and whose text is the lines' texts joined by line feeds.
#pragma once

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

class ReplyReader {
 public:
  // Reads received bytes into the span; returns how many, 0 when the peer has closed.
  using ReadFn = std::function<Result<size_t>(std::span<char>)>;

  explicit ReplyReader(ReadFn read) : read_(std::move(read)) {}

  // The next whole reply. A line end is LF, with an optional CR before it. Only the first line
  // must parse: a later line that does not parse, or that carries another code, is kept whole as
  // text and the reply goes on, as lenient clients have always done.
  Result<SmtpReply> Read();

 private:
  Result<std::string> ReadLine();

  ReadFn read_;
  std::string buffer_;  // received, not yet consumed
  size_t scanned_ = 0;  // bytes of buffer_ already known to hold no line feed
};

}  // namespace backup_monitor
