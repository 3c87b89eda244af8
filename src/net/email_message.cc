#include "net/email_message.h"

#include "base/unicode_space.h"
#include "net/mime_encoding.h"

namespace backup_monitor {

std::vector<std::string> EmailRecipients(std::string_view receiver, std::string_view cc) {
  std::vector<std::string> to{std::string(receiver)};
  std::string_view rest = TrimUnicodeSpace(cc);
  if (rest.empty()) return to;
  for (;;) {
    size_t comma = rest.find(',');
    to.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return to;
}

std::string_view SubjectToSend(std::string_view subject) {
  return TrimUnicodeSpace(subject).empty() ? "(no subject)" : subject;
}

std::string_view BodyToSend(std::string_view body) {
  return TrimUnicodeSpace(body).empty() ? "(no content)" : body;
}

std::string ComposeEmailMessage(std::string_view from, const std::vector<std::string>& to,
                                std::string_view subject, std::string_view body) {
  auto to_line_joined_by = [&to](std::string_view separator) {
    std::string line = "To: ";
    for (size_t i = 0; i < to.size(); ++i) {
      if (i > 0) line.append(separator);
      line.append(to[i]);
    }
    return line;
  };
  std::string to_line = to_line_joined_by(", ");
  // Folded after each comma when too long: unfolding takes out only the CRLF, so the value reads
  // the same.
  if (LongestDataLine(to_line) > kMaxDataLine) to_line = to_line_joined_by(",\r\n ");
  std::string subject_line = "Subject: " + std::string(subject);
  if (LongestDataLine(subject_line) > kMaxDataLine) {
    subject_line = "Subject: " + EncodedWords(subject);
  }
  // Most messages go out exactly as written. A body with a line too long for SMTP, or with
  // octets "7bit" does not allow (8-bit file names), is sent quoted-printable instead: the
  // reader sees the same text, and a server no longer refuses the message.
  const bool seven_bit = FitsSevenBit(body);
  std::string msg;
  msg.append("From: ").append(from).append("\r\n");
  msg.append(to_line).append("\r\n");
  msg.append(subject_line);
  msg.append(
      "\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=\"UTF-8\"\r\n"
      "Content-Transfer-Encoding: ");
  msg.append(seven_bit ? "7bit" : "quoted-printable").append("\r\n\r\n");
  if (seven_bit) {
    msg.append(body);
  } else {
    msg.append(QuotedPrintable(body));
  }
  msg.append("\r\n");
  return msg;
}

void DotStuffer::Append(std::string_view in, std::string& out) {
  if (!in.empty()) wrote_any_ = true;
  for (char c : in) {
    if (state_ == State::kAfterCr) {
      // Every CR leaves as CRLF. A lone one would be a line end to some servers and not to
      // others, and that disagreement is how a second message is smuggled past the first.
      out.push_back('\n');
      state_ = State::kLineStart;
      if (c == '\n') continue;
    }
    if (state_ == State::kLineStart && c == '.') out.push_back('.');
    if (c == '\r') {
      out.push_back('\r');
      state_ = State::kAfterCr;
    } else if (c == '\n') {
      out.append("\r\n");
      state_ = State::kLineStart;
    } else {
      out.push_back(c);
      state_ = State::kInLine;
    }
  }
}

void DotStuffer::Finish(std::string& out) {
  if (!wrote_any_ || state_ == State::kInLine) {
    out.append("\r\n");
  } else if (state_ == State::kAfterCr) {
    out.push_back('\n');
  }
  out.append(".\r\n");
}

std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 16 + 8);
  DotStuffer stuffer;
  stuffer.Append(message, out);
  stuffer.Finish(out);
  return out;
}

}  // namespace backup_monitor
