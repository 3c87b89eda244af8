#include "notify/email.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "base/redact.h"
#include "base/unicode_space.h"
#include "net/email_message.h"
#include "net/smtp_client.h"
#include "net/tls_connection.h"

namespace backup_monitor {
namespace {

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The server's replies become our error texts, and a server may echo what it was sent. The
// password and the AUTH initial response must never reach a log line, so they are blotted out.
Error WithoutSecrets(Error error, const EmailConfig& email) {
  std::string plain;
  plain.append(1, '\0').append(email.SenderEmail).append(1, '\0').append(email.SMTPPassword);
  std::string initial_response = Base64(plain);
  OPENSSL_cleanse(plain.data(), plain.size());
  Error clean = RedactSecrets(std::move(error), {initial_response, email.SMTPPassword});
  OPENSSL_cleanse(initial_response.data(), initial_response.size());
  return clean;
}

Status Converse(SmtpClient& client, const EmailConfig& email, const std::vector<std::string>& to,
                std::string_view msg) {
  if (Status s = client.Hello(); !s) return Fail(Wrap("SMTP auth failed", s.error()));
  if (Status s = client.AuthPlain(email.SenderEmail, email.SMTPPassword); !s) {
    return Fail(Wrap("SMTP auth failed", s.error()));
  }
  if (Status s = client.Mail(email.SenderEmail); !s) {
    return Fail(Wrap("MAIL FROM failed", s.error()));
  }
  for (const std::string& entry : to) {
    if (Status s = client.Rcpt(TrimUnicodeSpaceCopy(entry)); !s) {
      return Fail(Wrap("RCPT TO failed for " + entry, s.error()));
    }
  }
  if (Status s = client.Data(); !s) return Fail(Wrap("DATA command failed", s.error()));
  if (Status s = client.WriteMessage(msg); !s) {
    return Fail(Wrap("write message failed", s.error()));
  }
  return client.EndData();
}

}  // namespace

Status SendEmailWith(const Config& cfg, std::string_view subject, std::string_view body,
                     const EmailOptions& options) {
  const EmailConfig& email = cfg.Notify.Email;
  if (email.Host.empty() || email.SenderEmail.empty()) return {};  // e-mail is switched off
  std::string_view subject_to_send = SubjectToSend(subject);
  std::string_view body_to_send = BodyToSend(body);
  if (email.Receiver.empty()) return Fail("email receiver is empty");
  if (email.SMTPPassword.empty()) return Fail("SMTP password is empty");
  if (email.Port.empty()) return Fail("SMTP port is empty");

  std::vector<std::string> to = EmailRecipients(email.Receiver, email.CC);
  std::string msg = ComposeEmailMessage(email.SenderEmail, to, subject_to_send, body_to_send);
  std::string server_addr = email.Host + ":" + email.Port;

  CallTimer timer(options.limits.total);
  SSL_CTX* ctx = options.tls_context;
  if (ctx == nullptr) {
    Result<SSL_CTX*> shared = SharedClientTlsContext();
    if (!shared) return Fail(Wrap("TLS dial failed", shared.error()));
    ctx = *shared;
  }
  Result<std::unique_ptr<TlsConnection>> conn =
      TlsConnection::Dial(ctx, server_addr, timer.Step(options.limits.dial), options.lookup);
  if (!conn) return Fail(Wrap("TLS dial failed", conn.error()));
  // From here the connection is closed on every way out: explicitly below, or by its destructor.
  SmtpClient client(**conn, timer, options.limits.reply, options.limits.close_notify);
  if (Status s = client.ReadGreeting(); !s) {
    (*conn)->Close(timer.Step(options.limits.close_notify));
    return Fail(WithoutSecrets(Wrap("SMTP client failed", s.error()), email));
  }
  Status result = Converse(client, email, to, msg);
  client.Quit();
  if (!result) return Fail(WithoutSecrets(result.error(), email));
  return {};
}

Status SendEmail(const Config& cfg, std::string_view subject, std::string_view body) {
  return SendEmailWith(cfg, subject, body, EmailOptions{});
}

}  // namespace backup_monitor
