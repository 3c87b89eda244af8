#include "notify/smtp_reply.h"

#include <fmt/format.h>

#include <array>

namespace backup_monitor {

Error ReplyError(const SmtpReply& reply) {
  return Error(fmt::format("{:03d} {}", reply.code, reply.text));
}

bool ListsExtension(const SmtpReply& ehlo_reply, std::string_view keyword) {
  std::string_view text = ehlo_reply.text;
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;  // a greeting line only, no extensions
  text.remove_prefix(nl + 1);
  for (;;) {
    nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.starts_with(keyword) &&
        (line.size() == keyword.size() || line[keyword.size()] == ' ')) {
      return true;
    }
    if (nl == std::string_view::npos) return false;
    text.remove_prefix(nl + 1);
  }
}

Result<ReplyLine> ParseReplyLine(std::string_view line) {
  if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) {
    return Fail(fmt::format("short response: {}", line));
  }
  int code = 0;
  for (char c : line.substr(0, 3)) {
    if (c < '0' || c > '9') return Fail(fmt::format("invalid response code: {}", line));
    code = code * 10 + (c - '0');
  }
  if (code < 100) return Fail(fmt::format("invalid response code: {}", line));
  return ReplyLine{code, line[3] == '-', line.substr(4)};
}

Result<std::string> ReplyReader::ReadLine() {
  for (;;) {
    size_t nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      size_t end = nl > 0 && buffer_[nl - 1] == '\r' ? nl - 1 : nl;
      if (end > kMaxReplyLineBytes) break;
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, nl + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    // One byte of slack for the CR of a line that is exactly at the limit.
    if (buffer_.size() > kMaxReplyLineBytes + 1) break;
    std::array<char, 4096> chunk;
    Result<size_t> n = read_(chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("read: connection closed by server");
    buffer_.append(chunk.data(), *n);
  }
  return Fail(fmt::format("reply line longer than {} bytes", kMaxReplyLineBytes));
}

Result<SmtpReply> ReplyReader::Read() {
  Result<std::string> first = ReadLine();
  if (!first) return Fail(first.error());
  Result<ReplyLine> parsed = ParseReplyLine(*first);
  if (!parsed) return Fail(parsed.error());
  SmtpReply reply{parsed->code, std::string(parsed->text)};
  bool more = parsed->more;
  while (more) {
    Result<std::string> line = ReadLine();
    if (!line) return Fail(line.error());
    Result<ReplyLine> next = ParseReplyLine(*line);
    std::string_view text = *line;
    if (next && next->code == reply.code) {
      text = next->text;
      more = next->more;
    }
    if (reply.text.size() + 1 + text.size() > kMaxReplyBytes) {
      return Fail(fmt::format("reply longer than {} bytes", kMaxReplyBytes));
    }
    reply.text.append("\n").append(text);
  }
  return reply;
}

}  // namespace backup_monitor
