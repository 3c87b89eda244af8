#include "net/smtp_client.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace backup_monitor {
namespace {

constexpr std::string_view kClientName = "localhost";

// Wipes a secret from memory once it has been used.
class SecretString {
 public:
  SecretString() = default;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { OPENSSL_cleanse(text.data(), text.size()); }
  std::string text;
};

}  // namespace

Status CheckAddressLine(std::string_view address) {
  if (address.find_first_of("\r\n") != std::string_view::npos) {
    return Fail("smtp: A line must not contain CR or LF");
  }
  return {};
}

SmtpClient::SmtpClient(TlsConnection& conn, const CallTimer& timer,
                       std::chrono::milliseconds step_limit, std::chrono::milliseconds close_limit)
    : conn_(conn),
      timer_(timer),
      step_limit_(step_limit),
      close_limit_(close_limit),
      reader_([this](std::span<char> buf) { return conn_.Read(buf, read_deadline_); }) {}

Status SmtpClient::WriteLine(std::string_view line) {
  std::string wire;
  wire.reserve(line.size() + 2);
  wire.append(line).append("\r\n");
  Status s = conn_.Write(wire, StepDeadline());
  OPENSSL_cleanse(wire.data(), wire.size());  // the line may be the AUTH line
  return s;
}

Result<SmtpReply> SmtpClient::ReadReply() {
  read_deadline_ = StepDeadline();
  return reader_.Read();
}

Result<SmtpReply> SmtpClient::Command(std::string_view line) {
  if (Status s = WriteLine(line); !s) return Fail(s.error());
  return ReadReply();
}

Status SmtpClient::Expect(std::string_view line, int code) {
  Result<SmtpReply> reply = Command(line);
  if (!reply) return Fail(reply.error());
  if (reply->code != code) return Fail(ReplyError(*reply));
  return {};
}

Status SmtpClient::ReadGreeting() {
  Result<SmtpReply> reply = ReadReply();
  if (!reply) return Fail(reply.error());
  if (reply->code != 220) return Fail(ReplyError(*reply));
  return {};
}

Status SmtpClient::Hello() {
  Result<SmtpReply> ehlo = Command(fmt::format("EHLO {}", kClientName));
  if (ehlo && ehlo->code == 250) {
    eight_bit_mime_ = ListsExtension(*ehlo, "8BITMIME");
    smtp_utf8_ = ListsExtension(*ehlo, "SMTPUTF8");
    return {};
  }
  return Expect(fmt::format("HELO {}", kClientName), 250);
}

Status SmtpClient::AuthPlain(std::string_view user, std::string_view password) {
  Result<SmtpReply> reply;
  {
    SecretString plain;
    plain.text.reserve(user.size() + password.size() + 2);
    plain.text.push_back('\0');
    plain.text.append(user).push_back('\0');
    plain.text.append(password);
    SecretString line;
    line.text.assign("AUTH PLAIN ");
    size_t prefix = line.text.size();
    line.text.resize(prefix + 4 * ((plain.text.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(line.text.data() + prefix),
                            reinterpret_cast<const unsigned char*>(plain.text.data()),
                            static_cast<int>(plain.text.size()));
    line.text.resize(prefix + static_cast<size_t>(n));
    reply = Command(line.text);
  }
  if (!reply) return Fail(reply.error());  // not written, or no readable reply: no abort
  if (reply->code == 235) return {};
  Error failure = reply->code == 334 ? Error("unexpected server challenge") : ReplyError(*reply);
  // Abort the exchange; what the server answers to "*" does not matter.
  (void)Command("*");
  Result<SmtpReply> quit = Command("QUIT");
  if (quit && quit->code == 221) conn_.Close(timer_.Step(close_limit_));
  return Fail(std::move(failure));
}

Status SmtpClient::Mail(std::string_view from) {
  if (Status s = CheckAddressLine(from); !s) return s;
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (eight_bit_mime_) line.append(" BODY=8BITMIME");
  if (smtp_utf8_) line.append(" SMTPUTF8");
  return Expect(line, 250);
}

Status SmtpClient::Rcpt(std::string_view to) {
  if (Status s = CheckAddressLine(to); !s) return s;
  Result<SmtpReply> reply = Command(fmt::format("RCPT TO:<{}>", to));
  if (!reply) return Fail(reply.error());
  if (reply->code < 250 || reply->code > 259) return Fail(ReplyError(*reply));
  return {};
}

Status SmtpClient::Data() { return Expect("DATA", 354); }

Status SmtpClient::WriteMessage(std::string_view msg) {
  std::string data;
  stuffer_.Append(msg, data);
  return conn_.Write(data, StepDeadline());
}

Status SmtpClient::EndData() {
  std::string end;
  stuffer_.Finish(end);
  if (Status s = conn_.Write(end, StepDeadline()); !s) return s;
  Result<SmtpReply> reply = ReadReply();
  if (!reply) return Fail(reply.error());
  if (reply->code != 250) return Fail(ReplyError(*reply));
  return {};
}

void SmtpClient::Quit() {
  if (conn_.usable()) (void)Command("QUIT");
  conn_.Close(timer_.Step(close_limit_));
}

}  // namespace backup_monitor
