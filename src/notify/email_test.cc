#include "notify/email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "notify/email_test_support.h"
#include "notify/format.h"

namespace backup_monitor {
namespace {

using email_testing::PeerProcess;
using email_testing::ReadFileOr;
using email_testing::TestPki;
using email_testing::WriteFile;
using std::chrono::milliseconds;

constexpr char kPassword[] = "s3cret-Pa55";
// base64 of "\0monitor@example.com\0s3cret-Pa55", worked out independently of the client.
constexpr char kInitialResponse[] = "AG1vbml0b3JAZXhhbXBsZS5jb20AczNjcmV0LVBhNTU=";

const std::string kEhlo = "EHLO localhost\r\n";
const std::string kHelo = "HELO localhost\r\n";
const std::string kAuth = std::string("AUTH PLAIN ") + kInitialResponse + "\r\n";
const std::string kMail = "MAIL FROM:<monitor@example.com>\r\n";
const std::string kRcpt = "RCPT TO:<ops@example.com>\r\n";
const std::string kQuit = "QUIT\r\n";
// The message of the default subject and body, as data on the wire.
const std::string kData =
    "DATA\r\n"
    "From: monitor@example.com\r\n"
    "To: ops@example.com\r\n"
    "Subject: Backup check failed\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=\"UTF-8\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "<p>x</p>\r\n"
    ".\r\n";

const std::string kGreeting = "220 mail.example ESMTP\r\n";
const std::string kEhloPlain = "250-mail.example\r\n250 AUTH PLAIN LOGIN\r\n";
const std::string k235 = "235 2.7.0 Authentication successful\r\n";
const std::string k250 = "250 2.0.0 OK\r\n";
const std::string k354 = "354 End data with <CR><LF>.<CR><LF>\r\n";
const std::string k221 = "221 2.0.0 Bye\r\n";

Config TestConfig(const std::string& host, const std::string& port) {
  Config cfg;
  cfg.Notify.Email = {.Host = host,
                      .Port = port,
                      .SenderEmail = "monitor@example.com",
                      .SMTPPassword = kPassword,
                      .Receiver = "ops@example.com",
                      .CC = ""};
  return cfg;
}

struct PeerRun {
  Status result = {};
  std::string received;  // every byte the client sent inside TLS
  std::string sni;       // the server name indicated, "<no handshake>" when TLS failed
};

struct PeerSetup {
  std::string greeting = kGreeting;
  std::vector<std::string> replies = {};
  std::string cert = "server";
  std::string host = "localhost";
  std::function<void(Config&)> edit = nullptr;
  std::string subject = "Backup check failed";
  std::string body = "<p>x</p>";
  EmailLimits limits = {};
};

// Starts the scripted server, sends one e-mail to it and collects what the server saw.
PeerRun RunAgainstPeer(const PeerSetup& setup) {
  const TestPki& pki = TestPki::Get();
  char tmpl[] = "/tmp/email_test_run.XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  nlohmann::json script = {{"greeting", setup.greeting}, {"replies", setup.replies}};
  WriteFile(dir / "script.json", script.dump());
  PeerProcess peer({"/usr/bin/python3", (email_testing::PeersDir() / "smtp_peer.py").string(),
                    "--cert", pki.cert(setup.cert), "--key", pki.key(setup.cert), "--script",
                    (dir / "script.json").string(), "--record", (dir / "record").string(),
                    "--sni-file", (dir / "sni").string()});
  Config cfg = TestConfig(setup.host, peer.port());
  if (setup.edit) setup.edit(cfg);
  PeerRun run;
  run.result = SendEmailWith(cfg, setup.subject, setup.body,
                             {.limits = setup.limits, .tls_context = pki.client_context()});
  EXPECT_EQ(peer.Wait(), 0);
  run.received = ReadFileOr(dir / "record", "");
  run.sni = ReadFileOr(dir / "sni", "<no handshake>");
  std::filesystem::remove_all(dir);
  return run;
}

std::string Base64Of(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ResultText(const Status& s) { return s ? "ok" : s.error().text(); }

void ExpectNoSecret(const Status& s) {
  if (s) return;
  EXPECT_EQ(s.error().text().find(kPassword), std::string::npos) << s.error().text();
  EXPECT_EQ(s.error().text().find(kInitialResponse), std::string::npos) << s.error().text();
}

struct ConversationCase {
  std::string name;
  PeerSetup setup;
  std::string want_result;  // "ok" or the whole error text
  std::string want_received;
};

void PrintTo(const ConversationCase& c, std::ostream* os) { *os << c.name; }

class EmailConversationTest : public ::testing::TestWithParam<ConversationCase> {};

size_t OpenFdCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

TEST_P(EmailConversationTest, ResultAndWholeTranscript) {
  const ConversationCase& c = GetParam();
  const size_t fds_before = OpenFdCount();
  PeerRun run = RunAgainstPeer(c.setup);
  EXPECT_EQ(OpenFdCount(), fds_before) << "a descriptor was left open";
  EXPECT_EQ(ResultText(run.result), c.want_result);
  EXPECT_EQ(run.received, c.want_received);
  ExpectNoSecret(run.result);
  if (!c.want_received.empty()) {
    EXPECT_EQ(run.sni, "localhost");
  }
}

// Short enough to keep the tests quick, long enough that a busy machine still answers in time
// every step before the one where the server goes quiet.
const milliseconds kShort{1000};

EmailLimits ReplyLimit(milliseconds reply) {
  EmailLimits limits;
  limits.reply = reply;
  return limits;
}

EmailLimits TotalLimit(milliseconds total) {
  EmailLimits limits;
  limits.total = total;
  return limits;
}

std::vector<ConversationCase> ConversationCases() {
  const std::vector<std::string> upto_auth = {kEhloPlain, k235};
  auto with = [](std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const std::string closed = "read: connection closed by server";
  return {
      {"AllRecipientsExtensionsAndDotStuffing",
       {.replies = {"250-mail.example\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN\r\n", k235,
                    k250, k250, "251 2.1.5 will forward\r\n", "252 2.1.5 cannot verify\r\n", k354,
                    "250 2.0.0 queued as 4711\r\n", k221},
        .edit = [](Config& c) { c.Notify.Email.CC = " a@example.com,  b@example.com \t"; },
        .subject = "\xC3\x84rger ",
        .body = "<html>\n.hidden\r\n..\n</html>\n"},
       "ok",
       kEhlo + kAuth + "MAIL FROM:<monitor@example.com> BODY=8BITMIME SMTPUTF8\r\n" + kRcpt +
           "RCPT TO:<a@example.com>\r\nRCPT TO:<b@example.com>\r\n" +
           "DATA\r\n"
           "From: monitor@example.com\r\n"
           "To: ops@example.com, a@example.com,   b@example.com\r\n"
           "Subject: \xC3\x84rger \r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=\"UTF-8\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "\r\n"
           "<html>\r\n..hidden\r\n...\r\n</html>\r\n\r\n"
           ".\r\n" +
           kQuit},
      {"BlankSubjectAndBodyNoExtensionUnlessExactKeyword",
       {.replies = with({"250-mail.example 8BITMIME\r\n250-8BITMIMEX\r\n250-smtputf8\r\n"
                         "250 SIZE 8BITMIME\r\n",
                         k235, k250, k250, k354, k250, k221},
                        {}),
        .subject = " \t ",
        .body = ""},
       "ok",
       kEhlo + kAuth + kMail + kRcpt +
           "DATA\r\n"
           "From: monitor@example.com\r\n"
           "To: ops@example.com\r\n"
           "Subject: (no subject)\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=\"UTF-8\"\r\n"
           "Content-Transfer-Encoding: 7bit\r\n"
           "\r\n"
           "(no content)\r\n"
           ".\r\n" +
           kQuit},
      {"EhloRefusedThenHeloAndNoMailParameters",
       {.replies = {"502 5.5.1 EHLO not implemented\r\n", "250-mail.example\r\n250 8BITMIME\r\n",
                    k235, k250, k250, k354, k250, k221}},
       "ok",
       kEhlo + kHelo + kAuth + kMail + kRcpt + kData + kQuit},
      {"EhloAndHeloRefused",
       {.replies = {"502 5.5.1 no\r\n", "504 5.5.2 not you\r\n", k221}},
       "SMTP auth failed: 504 5.5.2 not you",
       kEhlo + kHelo + kQuit},
      {"Greeting554",
       {.greeting = "554 5.3.2 busy\r\n", .replies = {}},
       "SMTP client failed: 554 5.3.2 busy",
       ""},
      {"GreetingMalformed",
       {.greeting = "220mail\r\n", .replies = {}},
       "SMTP client failed: short response: 220mail",
       ""},
      {"AuthRefusedAbortAnswered221",
       {.replies = {kEhloPlain, "535 5.7.8 Authentication credentials invalid\r\n",
                    "501 5.7.0 cancelled\r\n", k221}},
       "SMTP auth failed: 535 5.7.8 Authentication credentials invalid",
       kEhlo + kAuth + "*\r\n" + kQuit},
      {"AuthRefusedAbortQuitNotAnswered221",
       {.replies = {kEhloPlain, "535 5.7.8 no\r\n", "501 cancelled\r\n", "500 what\r\n", k221}},
       "SMTP auth failed: 535 5.7.8 no",
       kEhlo + kAuth + "*\r\n" + kQuit + kQuit},
      {"AuthChallenge",
       {.replies = {kEhloPlain, "334 \r\n", "501 cancelled\r\n", k221}},
       "SMTP auth failed: unexpected server challenge",
       kEhlo + kAuth + "*\r\n" + kQuit},
      {"AuthReplyEchoingTheSecrets",
       {.replies = {kEhloPlain,
                    std::string("535-rejected ") + kInitialResponse + "\r\n535 for " + kPassword +
                        "\r\n",
                    "501 cancelled\r\n", k221}},
       "SMTP auth failed: 535 rejected [redacted]\nfor [redacted]",
       kEhlo + kAuth + "*\r\n" + kQuit},
      {"AuthReplyUnreadableNoAbort",
       {.replies = {kEhloPlain, "2x5 ok\r\n", k221}},
       "SMTP auth failed: invalid response code: 2x5 ok",
       kEhlo + kAuth + kQuit},
      {"SenderRefused",
       {.replies = with(upto_auth, {"553 5.1.8 sender rejected\r\n", k221})},
       "MAIL FROM failed: 553 5.1.8 sender rejected",
       kEhlo + kAuth + kMail + kQuit},
      {"SecondOfThreeRecipientsRefused",
       {.replies = with(upto_auth, {k250, k250, "550 5.1.1 no such user\r\n", k221}),
        .edit = [](Config& c) { c.Notify.Email.CC = " bad@example.com , c@example.com"; }},
       "RCPT TO failed for bad@example.com : 550 5.1.1 no such user",
       kEhlo + kAuth + kMail + kRcpt + "RCPT TO:<bad@example.com>\r\n" + kQuit},
      {"EmptyCcEntryRefused",
       {.replies = with(upto_auth, {k250, k250, k250, "501 5.1.3 empty address\r\n", k221}),
        .edit = [](Config& c) { c.Notify.Email.CC = "a@example.com,"; }},
       "RCPT TO failed for : 501 5.1.3 empty address",
       kEhlo + kAuth + kMail + kRcpt + "RCPT TO:<a@example.com>\r\nRCPT TO:<>\r\n" + kQuit},
      {"DataRefused",
       {.replies = with(upto_auth, {k250, k250, "451 4.3.0 try later\r\n", k221})},
       "DATA command failed: 451 4.3.0 try later",
       kEhlo + kAuth + kMail + kRcpt + "DATA\r\n" + kQuit},
      {"FinalReplyMultiLineIsTheResultAlone",
       {.replies = with(
            upto_auth,
            {k250, k250, k354, "552-5.3.4 message too big\r\n552 5.3.4 limit is 10 kB\r\n", k221})},
       "552 5.3.4 message too big\n5.3.4 limit is 10 kB",
       kEhlo + kAuth + kMail + kRcpt + kData + kQuit},
      {"SenderWithLineFeedSendsNoMailFrom",
       {.replies = {kEhloPlain, k235, k221},
        .edit =
            [](Config& c) {
              c.Notify.Email.SenderEmail = "monitor@example.com\nRCPT TO:<x@example.com>";
            }},
       "MAIL FROM failed: smtp: A line must not contain CR or LF",
       // base64 of "\0monitor@example.com\nRCPT TO:<x@example.com>\0s3cret-Pa55"
       kEhlo +
           "AUTH PLAIN "
           "AG1vbml0b3JAZXhhbXBsZS5jb20KUkNQVCBUTzo8eEBleGFtcGxlLmNvbT4AczNjcmV0LVBhNTU=\r\n" +
           kQuit},
      {"RecipientWithCarriageReturnInside",
       {.replies = with(upto_auth, {k250, k221}),
        .edit = [](Config& c) { c.Notify.Email.Receiver = " ops@example.com\r\nDATA\n"; }},
       "RCPT TO failed for  ops@example.com\r\nDATA\n: smtp: A line must not contain CR or LF",
       kEhlo + kAuth + kMail + kQuit},
      // The server goes away at each step in turn.
      {"ClosedInsteadOfGreeting",
       {.greeting = "@close", .replies = {}},
       "SMTP client failed: " + closed,
       ""},
      {"ClosedAfterEhlo", {.replies = {"@close"}}, "SMTP auth failed: " + closed, kEhlo},
      {"ClosedAfterAuth",
       {.replies = {kEhloPlain, "@close"}},
       "SMTP auth failed: " + closed,
       kEhlo + kAuth},
      {"ClosedAfterMailFrom",
       {.replies = with(upto_auth, {"@close"})},
       "MAIL FROM failed: " + closed,
       kEhlo + kAuth + kMail},
      {"ClosedAfterRcptTo",
       {.replies = with(upto_auth, {k250, "@close"})},
       "RCPT TO failed for ops@example.com: " + closed,
       kEhlo + kAuth + kMail + kRcpt},
      {"ClosedAfterData",
       {.replies = with(upto_auth, {k250, k250, "@close"})},
       "DATA command failed: " + closed,
       kEhlo + kAuth + kMail + kRcpt + "DATA\r\n"},
      {"ClosedAfterMessage",
       {.replies = with(upto_auth, {k250, k250, k354, "@close"})},
       closed,
       kEhlo + kAuth + kMail + kRcpt + kData},
      // The server stops answering: each step's own limit, then the limit of the whole call.
      {"NoGreeting",
       {.greeting = "@hang", .replies = {}, .limits = ReplyLimit(kShort)},
       "SMTP client failed: read: timed out after 1s",
       ""},
      {"NoEhloReply",
       {.replies = {"@hang"}, .limits = ReplyLimit(kShort)},
       "SMTP auth failed: read: timed out after 1s",
       kEhlo},
      {"NoFinalReply",
       {.replies = with(upto_auth, {k250, k250, k354, "@hang"}), .limits = ReplyLimit(kShort)},
       "read: timed out after 1s",
       kEhlo + kAuth + kMail + kRcpt + kData},
      {"WholeCallLimit",
       {.replies = with(upto_auth, {"@hang"}), .limits = TotalLimit(milliseconds(2000))},
       "MAIL FROM failed: read: timed out: the time limit of 2s for the whole e-mail ran out",
       kEhlo + kAuth + kMail},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, EmailConversationTest, ::testing::ValuesIn(ConversationCases()),
                         [](const auto& info) { return info.param.name; });

TEST(EmailTlsTest, CertificateAndServerName) {
  struct Case {
    std::string name;
    std::string cert;
    std::string host;
    std::string want_result;
    std::string want_sni;
  };
  const std::vector<Case> cases = {
      {"name in certificate", "server", "localhost", "ok", "localhost"},
      {"IP literal: checked against the IP SAN, no SNI", "server", "127.0.0.1", "ok", ""},
      {"certificate for another host", "other", "localhost",
       "TLS dial failed: TLS handshake: certificate verify failed: hostname mismatch",
       "<no handshake>"},
      {"IP literal not in the certificate", "other", "127.0.0.1",
       "TLS dial failed: TLS handshake: certificate verify failed: IP address mismatch",
       "<no handshake>"},
      {"certificate from no trusted root", "untrusted", "localhost",
       "TLS dial failed: TLS handshake: certificate verify failed: self-signed certificate",
       "<no handshake>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = c.want_result == "ok";
    PeerRun run = RunAgainstPeer(
        {.replies = ok ? std::vector<std::string>{kEhloPlain, k235, k250, k250, k354, k250, k221}
                       : std::vector<std::string>{},
         .cert = c.cert,
         .host = c.host});
    EXPECT_EQ(ResultText(run.result), c.want_result);
    EXPECT_EQ(run.received, ok ? kEhlo + kAuth + kMail + kRcpt + kData + kQuit : "");
    EXPECT_EQ(run.sni, c.want_sni);
  }
}

TEST(EmailWriteTest, MessageThatCannotBeWritten) {
  // One long line: nothing is wrapped, and it is far more than the socket buffers can hold.
  const std::string body(16 << 20, 'x');
  EmailLimits limits;
  limits.reply = kShort;
  limits.close_notify = milliseconds(100);
  const std::string sent_before = kEhlo + kAuth + kMail + kRcpt + "DATA\r\nFrom: ";

  PeerRun stalled = RunAgainstPeer(
      {.replies = {kEhloPlain, k235, k250, k250, k354, "@stall"}, .body = body, .limits = limits});
  EXPECT_EQ(ResultText(stalled.result), "write message failed: write: timed out after 1s");
  EXPECT_TRUE(stalled.received.starts_with(sent_before));

  // The reset shows on the next write as ECONNRESET or, on a later one, EPIPE; a SIGPIPE would
  // have ended this test program.
  PeerRun reset = RunAgainstPeer(
      {.replies = {kEhloPlain, k235, k250, k250, k354, "@reset"}, .body = body, .limits = limits});
  EXPECT_THAT(ResultText(reset.result),
              ::testing::AnyOf("write message failed: write: connection reset by peer",
                               "write message failed: write: broken pipe"));
  EXPECT_TRUE(reset.received.starts_with(sent_before));
}

// How many lines consisting of a full stop alone the bytes hold, taking CR, LF and CRLF each as
// a line end: a server that is lenient about line ends reads any of them as the end of data.
int EndsOfData(std::string_view wire) {
  int ends = 0;
  for (size_t i = 1; i + 1 < wire.size(); ++i) {
    bool after_line_end = wire[i - 1] == '\r' || wire[i - 1] == '\n';
    bool before_line_end = wire[i + 1] == '\r' || wire[i + 1] == '\n';
    if (wire[i] == '.' && after_line_end && before_line_end) ++ends;
  }
  return ends;
}

// Bytes that are a CR not followed by LF or an LF not preceded by CR.
int BareLineEnds(std::string_view wire) {
  int bare = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] == '\r' && (i + 1 == wire.size() || wire[i + 1] != '\n')) ++bare;
    if (wire[i] == '\n' && (i == 0 || wire[i - 1] != '\r')) ++bare;
  }
  return bare;
}

// Whoever can write into a backup folder picks the file names that end up in the body; a name
// with line breaks must not be able to end the data early and start a command of its own.
TEST(EmailDataTest, LineBreaksInsideTheBodyCannotEndTheData) {
  const std::string evil_name = "x\r.\r\nMAIL FROM:<a@b>";
  char tmpl[] = "/tmp/email_data_test.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const std::string evil = (dir / evil_name).string();
  WriteFile(evil, "abc");
  Config cfg;
  cfg.App.Instance = "db1";
  const NotificationTexts alert = FormatAlertMessage(
      cfg, ReadFileSizes({evil}), {"File too small: " + evil}, {evil + " (3 bytes)"});
  std::filesystem::remove_all(dir);

  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"alert naming the file", alert.emailBody},
      // The body as the data writer may get it from any caller, line breaks unescaped.
      {"raw body", "<p>" + evil_name + "</p>\n\r\r.\n.\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRun run = RunAgainstPeer(
        {.replies = {kEhloPlain, k235, k250, k250, k354, k250, k221}, .body = c.body});
    EXPECT_EQ(ResultText(run.result), "ok");
    EXPECT_TRUE(run.received.ends_with("\r\n.\r\n" + kQuit)) << run.received;
    EXPECT_EQ(EndsOfData(run.received), 1) << run.received;
    EXPECT_EQ(BareLineEnds(run.received), 0) << run.received;
  }
}

// A loopback listener that no one answers: shows whether a connection was attempted.
class IdleListener {
 public:
  IdleListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~IdleListener() { close(fd_); }
  const std::string& port() const { return port_; }
  bool WasConnected() const {
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return false;
    close(conn);
    return true;
  }

 private:
  int fd_;
  std::string port_;
};

TEST(EmailSettingsTest, SwitchedOffAndEmptyFieldsMakeNoConnection) {
  struct Case {
    std::string name;
    std::function<void(EmailConfig&)> edit;
    std::string want_result;
  };
  const std::vector<Case> cases = {
      {"host empty: switched off",
       [](EmailConfig& e) {
         e.Host = "";
         e.Port = "";
         e.SMTPPassword = "";
         e.Receiver = "";
       },
       "ok"},
      {"sender empty: switched off",
       [](EmailConfig& e) {
         e.SenderEmail = "";
         e.Receiver = "";
       },
       "ok"},
      {"receiver and password empty",
       [](EmailConfig& e) {
         e.Receiver = "";
         e.SMTPPassword = "";
       },
       "email receiver is empty"},
      {"password and port empty",
       [](EmailConfig& e) {
         e.SMTPPassword = "";
         e.Port = "";
       },
       "SMTP password is empty"},
      {"port empty", [](EmailConfig& e) { e.Port = ""; }, "SMTP port is empty"},
      {"unbracketed IPv6 literal", [](EmailConfig& e) { e.Host = "::1"; },
       "TLS dial failed: address ::1:PORT: too many colons in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdleListener listener;
    Config cfg = TestConfig("127.0.0.1", listener.port());
    c.edit(cfg.Notify.Email);
    std::string want = c.want_result;
    if (size_t at = want.find("PORT"); at != std::string::npos) {
      want.replace(at, 4, listener.port());
    }
    Status s = SendEmail(cfg, "subject", "body");
    EXPECT_EQ(ResultText(s), want);
    EXPECT_FALSE(listener.WasConnected());
  }
}

TEST(EmailSettingsTest, DialFailuresNameTheCause) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  close(fd);  // nothing listens on the port now

  const EmailOptions options{.limits = {}, .tls_context = TestPki::Get().client_context()};
  EXPECT_EQ(ResultText(SendEmailWith(TestConfig("127.0.0.1", port), "s", "b", options)),
            "TLS dial failed: connect 127.0.0.1:" + port + ": connection refused");
  // Without a reachable name server the resolver cannot say that the name does not exist.
  EXPECT_THAT(
      ResultText(SendEmailWith(TestConfig("no-such-host.invalid", port), "s", "b", options)),
      ::testing::AnyOf("TLS dial failed: lookup no-such-host.invalid: name or service not known",
                       "TLS dial failed: lookup no-such-host.invalid: temporary failure in name "
                       "resolution"));
  EXPECT_EQ(
      ResultText(SendEmailWith(TestConfig("127.0.0.1", "no-such-service"), "s", "b", options)),
      "TLS dial failed: lookup 127.0.0.1: servname not supported for ai_socktype");

  IdleListener silent;  // the kernel completes the TCP connection; no TLS handshake follows
  EmailOptions quick = options;
  quick.limits.dial = kShort;
  EXPECT_EQ(ResultText(SendEmailWith(TestConfig("127.0.0.1", silent.port()), "s", "b", quick)),
            "TLS dial failed: TLS handshake: timed out after 1s");
}

// A resolver that does not answer: the lookup blocks until the test lets it go.
class StuckResolver {
 public:
  AddressLookup Lookup() {
    return [this](const char*, const char*, const addrinfo*, addrinfo**) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      returned_ = true;
      cv_.notify_all();
      return EAI_AGAIN;
    };
  }
  // Whether the lookup was still blocked; then lets it go and waits until it has returned.
  bool ReleaseAndWait() {
    std::unique_lock<std::mutex> lock(mu_);
    bool was_blocked = !returned_;
    released_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return returned_; });
    return was_blocked;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool returned_ = false;
};

TEST(EmailSettingsTest, NameLookupEndsWithTheDialOrTheWholeCall) {
  struct Case {
    std::string name;
    EmailLimits limits;
    std::string want_result;
  };
  EmailLimits dial_limit;
  dial_limit.dial = kShort;
  EmailLimits call_limit;
  call_limit.total = kShort;
  const std::vector<Case> cases = {
      {"dial limit", dial_limit, "TLS dial failed: lookup mail.example: timed out after 1s"},
      {"whole call", call_limit,
       "TLS dial failed: lookup mail.example: timed out: the time limit of 1s for the whole "
       "e-mail ran out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckResolver resolver;
    const EmailOptions options{.limits = c.limits,
                               .tls_context = TestPki::Get().client_context(),
                               .lookup = resolver.Lookup()};
    Status s = SendEmailWith(TestConfig("mail.example", "465"), "s", "b", options);
    EXPECT_TRUE(resolver.ReleaseAndWait()) << "the call waited for the resolver";
    EXPECT_EQ(ResultText(s), c.want_result);
  }
}

TEST(EmailConcurrencyTest, OverlappingSendsShareOneContext) {
  std::vector<SSL_CTX*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      Result<SSL_CTX*> ctx = SharedClientTlsContext();
      if (ctx) seen[i] = *ctx;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (SSL_CTX* ctx : seen) EXPECT_EQ(ctx, seen[0]);

  // Two conversations at once over one context.
  PeerRun a, b;
  const PeerSetup setup{.replies = {kEhloPlain, k235, k250, k250, k354, k250, k221}};
  std::thread ta([&] { a = RunAgainstPeer(setup); });
  std::thread tb([&] { b = RunAgainstPeer(setup); });
  ta.join();
  tb.join();
  const std::string want = kEhlo + kAuth + kMail + kRcpt + kData + kQuit;
  EXPECT_EQ(ResultText(a.result), "ok");
  EXPECT_EQ(ResultText(b.result), "ok");
  EXPECT_EQ(a.received, want);
  EXPECT_EQ(b.received, want);
}

// The client against a real SMTP server from Debian's packages, which hands back what it got.
TEST(EmailInteropTest, AiosmtpdReceivesTheWholeMessage) {
  const TestPki& pki = TestPki::Get();
  char tmpl[] = "/tmp/email_interop.XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  PeerProcess server({"/usr/bin/python3", (email_testing::PeersDir() / "smtp_sink.py").string(),
                      "--one-message", "--cert", pki.cert("server"), "--key", pki.key("server"),
                      "--user", "monitor@example.com", "--password", kPassword, "--out",
                      (dir / "received.json").string()});
  Config cfg = TestConfig("localhost", server.port());
  cfg.Notify.Email.CC = "a@example.com, b@example.com";
  Status s = SendEmailWith(cfg, "Backup check failed", "<html>\n.dot\n<p>\xC3\xA9</p>\n</html>",
                           {.limits = {}, .tls_context = pki.client_context()});
  EXPECT_EQ(ResultText(s), "ok");
  EXPECT_EQ(server.Wait(), 0);
  nlohmann::json got =
      nlohmann::json::parse(ReadFileOr(dir / "received.json", "{}"), nullptr, false);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_EQ(got.value("login", ""), "monitor@example.com");
  EXPECT_EQ(got.value("mail_from", ""), "monitor@example.com");
  EXPECT_EQ(got["mail_options"], nlohmann::json({"BODY=8BITMIME", "SMTPUTF8"}));
  EXPECT_EQ(got["rcpt_tos"], nlohmann::json({"ops@example.com", "a@example.com", "b@example.com"}));
  EXPECT_EQ(got.value("quit", false), true);
  // The server undoes the dot-stuffing; the line ends stay CRLF. The body's 8-bit character is
  // not allowed under "7bit", so the body goes quoted-printable.
  EXPECT_EQ(got.value("data_base64", ""),
            Base64Of("From: monitor@example.com\r\n"
                     "To: ops@example.com, a@example.com,  b@example.com\r\n"
                     "Subject: Backup check failed\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n"
                     "\r\n"
                     "<html>\r\n.dot\r\n<p>=C3=A9</p>\r\n</html>\r\n"));
}

}  // namespace
}  // namespace backup_monitor
