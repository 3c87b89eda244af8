// The e-mail's recipients and its message text, and the SMTP data encoding of that text
// (dot-stuffing and CRLF line ends). Pure functions: the conversation lives in smtp_client.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace backup_monitor {

// The receiver unchanged, then, when the cc trimmed of white space is not empty, that trimmed
// text split at every comma: pieces keep their own blanks, and empty pieces stay as empty entries.
std::vector<std::string> EmailRecipients(std::string_view receiver, std::string_view cc);

// The subject, or "(no subject)" when it is nothing but white space; likewise the body.
std::string_view SubjectToSend(std::string_view subject);
std::string_view BodyToSend(std::string_view body);

// The complete message: the fixed headers, an empty line, the body and a final CRLF. Values are
// inserted as they are; the recipients appear only in the To header, joined by ", ". Only where
// that would break SMTP's limits does the message differ: a body with a line over 998 octets, an
// octet at or above 0x80 or a NUL goes quoted-printable; a Subject line over 998 octets becomes
// encoded-words; a To line over 998 octets is folded after each comma.
std::string ComposeEmailMessage(std::string_view from, const std::vector<std::string>& to,
                                std::string_view subject, std::string_view body);

// Turns message bytes into SMTP data: a full stop that starts a line gets a second one, a CRLF
// pair passes unchanged, and a lone CR or a lone LF becomes CRLF, so no bare CR or LF ever
// reaches the server. Finish adds the terminating line.
class DotStuffer {
 public:
  void Append(std::string_view in, std::string& out);
  void Finish(std::string& out);

 private:
  enum class State { kLineStart, kInLine, kAfterCr };
  State state_ = State::kLineStart;
  bool wrote_any_ = false;
};

// Convenience for a whole message: the data and its terminating line.
std::string DotStuff(std::string_view message);

}  // namespace backup_monitor
