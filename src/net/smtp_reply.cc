#include "net/smtp_reply.h"

#include <fmt/format.h>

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

namespace {

// Splits a reply line into its parts, or names the rule it breaks. It builds no text, so the
// lines after the first, which may break the rules freely, cost no more than a look.
struct SplitLine {
  ReplyLine line;
  std::string_view fault;  // empty, "short response: " or "invalid response code: "
};

SplitLine Split(std::string_view line) {
  if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) return {{}, "short response: "};
  int code = 0;
  for (char c : line.substr(0, 3)) {
    if (c < '0' || c > '9') return {{}, "invalid response code: "};
    code = code * 10 + (c - '0');
  }
  if (code < 100) return {{}, "invalid response code: "};
  return {ReplyLine{code, line[3] == '-', line.substr(4)}, {}};
}

}  // namespace

Result<ReplyLine> ParseReplyLine(std::string_view line) {
  SplitLine split = Split(line);
  if (!split.fault.empty()) return Fail(fmt::format("{}{}", split.fault, line));
  return split.line;
}

Result<std::string_view> ReplyReader::ReadLine() {
  for (;;) {
    size_t nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos) {
      size_t end = nl > start_ && buffer_[nl - 1] == '\r' ? nl - 1 : nl;
      if (end - start_ > limits_.line_bytes) break;
      std::string_view line(buffer_.data() + start_, end - start_);
      start_ = scanned_ = nl + 1;
      return line;
    }
    scanned_ = buffer_.size();
    // One byte of slack for the CR of a line that is exactly at the limit.
    if (buffer_.size() - start_ > limits_.line_bytes + 1) break;
    // The lines handed out before are done with: drop them, so the buffer holds one line.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
    Result<size_t> n = read_(chunk_);
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail("read: connection closed by server");
    buffer_.append(chunk_.data(), *n);
  }
  return Fail(fmt::format("reply line longer than {} bytes", limits_.line_bytes));
}

Result<SmtpReply> ReplyReader::Read() {
  Result<std::string_view> first = ReadLine();
  if (!first) return Fail(first.error());
  Result<ReplyLine> parsed = ParseReplyLine(*first);
  if (!parsed) return Fail(parsed.error());
  SmtpReply reply{parsed->code, std::string(parsed->text)};
  bool more = parsed->more;
  while (more) {
    Result<std::string_view> line = ReadLine();
    if (!line) return Fail(line.error());
    std::string_view text = *line;
    SplitLine next = Split(text);
    if (next.fault.empty() && next.line.code == reply.code) {
      text = next.line.text;
      more = next.line.more;
    }
    if (reply.text.size() + 1 + text.size() > limits_.reply_bytes) {
      return Fail(fmt::format("reply longer than {} bytes", limits_.reply_bytes));
    }
    reply.text.append("\n").append(text);
  }
  return reply;
}

}  // namespace backup_monitor
