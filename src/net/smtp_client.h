// The SMTP conversation over one TLS connection: greeting, EHLO (or HELO), AUTH PLAIN with its
// initial response, MAIL FROM, RCPT TO, DATA, the message and QUIT. Each step writes its command
// line, reads the server's reply within its own time limit and turns any reply other than the
// expected one into the reply's error text "%03d %s".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/deadline.h"
#include "net/email_message.h"
#include "net/smtp_reply.h"
#include "net/tls_connection.h"

namespace backup_monitor {

class SmtpClient {
 public:
  // Every wait (one reply, one write) is bounded by `step_limit` and by the end of `timer`.
  SmtpClient(TlsConnection& conn, const CallTimer& timer, std::chrono::milliseconds step_limit,
             std::chrono::milliseconds close_limit);

  // The greeting must be 220.
  Status ReadGreeting();
  // EHLO localhost; on any failure of it, HELO localhost, which must then be 250.
  Status Hello();
  // AUTH PLAIN with the initial response; 235 succeeds. Another reply aborts the exchange ("*",
  // then QUIT) and fails with that reply, or "unexpected server challenge" for a 334.
  Status AuthPlain(std::string_view user, std::string_view password);
  // MAIL FROM:<from>, with BODY=8BITMIME and SMTPUTF8 when the EHLO reply listed them; 250.
  Status Mail(std::string_view from);
  // RCPT TO:<to>; any code from 250 to 259.
  Status Rcpt(std::string_view to);
  // DATA; 354.
  Status Data();
  // The message as SMTP data: dot-stuffed, with CRLF line ends.
  Status WriteMessage(std::string_view msg);
  // The terminating line and the server's verdict: success on 250, else the reply's error text.
  Status EndData();
  // QUIT and close, unless the connection is already closed or has failed; results ignored.
  void Quit();

 private:
  Status WriteLine(std::string_view line);
  Result<SmtpReply> ReadReply();
  Result<SmtpReply> Command(std::string_view line);
  Status Expect(std::string_view line, int code);
  Deadline StepDeadline() const { return timer_.Step(step_limit_); }

  TlsConnection& conn_;
  const CallTimer& timer_;
  std::chrono::milliseconds step_limit_;
  std::chrono::milliseconds close_limit_;
  Deadline read_deadline_;
  ReplyReader reader_;
  DotStuffer stuffer_;
  bool eight_bit_mime_ = false;
  bool smtp_utf8_ = false;
};

// Refuses an address that holds a carriage return or a line feed, which would end the command
// line early and let the rest of the address be read as a command of its own.
Status CheckAddressLine(std::string_view address);

}  // namespace backup_monitor
