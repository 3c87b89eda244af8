#include "net/smtp_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace backup_monitor {
namespace {

// Serves `wire` in pieces of at most `chunk` bytes, then reports the peer's close.
ReplyReader::ReadFn FromBytes(std::string wire, size_t chunk = 3) {
  auto pos = std::make_shared<size_t>(0);
  return [wire = std::move(wire), chunk, pos](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min({chunk, buf.size(), wire.size() - *pos});
    std::copy_n(wire.data() + *pos, n, buf.data());
    *pos += n;
    return n;
  };
}

// Every reply of `wire` as "code|text", or "error: TEXT" for the failure that ends the reading.
std::vector<std::string> ReadAll(std::string wire, size_t chunk = 3, ReplyLimits limits = {}) {
  ReplyReader reader(FromBytes(std::move(wire), chunk), limits);
  std::vector<std::string> out;
  for (;;) {
    Result<SmtpReply> r = reader.Read();
    if (!r) {
      out.push_back("error: " + r.error().text());
      return out;
    }
    out.push_back(std::to_string(r->code) + "|" + r->text);
  }
}

TEST(SmtpReplyTest, RepliesAndTheirFailures) {
  const std::string closed = "error: read: connection closed by server";
  struct Case {
    std::string wire;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"220 ready\r\n", {"220|ready", closed}},
      {"220 \r\n250 ok\n", {"220|", "250|ok", closed}},
      {"250-mail.example\r\n250-8BITMIME\r\n250 SIZE 10\r\n",
       {"250|mail.example\n8BITMIME\nSIZE 10", closed}},
      // A later line that does not parse, or has another code, is kept whole as text.
      {"250-a\r\nxy\r\n251 b\r\n250 c\r\n", {"250|a\nxy\n251 b\nc", closed}},
      {"250 a\rb\r\n", {"250|a\rb", closed}},
      {"220", {closed}},  // the connection ends inside a line
      {"250-more\r\n", {closed}},
      {"", {closed}},
      {"22\r\n", {"error: short response: 22"}},
      {"\r\n", {"error: short response: "}},
      {"250\r\n", {"error: short response: 250"}},
      {"250_ok\r\n", {"error: short response: 250_ok"}},
      {"2x0 ok\r\n", {"error: invalid response code: 2x0 ok"}},
      {"099 ok\r\n", {"error: invalid response code: 099 ok"}},
      {"+25 ok\r\n", {"error: invalid response code: +25 ok"}},
      {"999 odd\r\n", {"999|odd", closed}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.wire), c.want) << "wire: " << c.wire;
    EXPECT_EQ(ReadAll(c.wire, 4096), c.want) << "wire in one piece: " << c.wire;
  }
}

TEST(SmtpReplyTest, LineAndReplyLengthsAreBounded) {
  std::string longest(kMaxReplyLineBytes - 4, 'x');
  EXPECT_EQ(
      ReadAll("250 " + longest + "\r\n", 4096),
      (std::vector<std::string>{"250|" + longest, "error: read: connection closed by server"}));
  EXPECT_EQ(ReadAll("250 " + longest + "x\r\n", 4096),
            (std::vector<std::string>{"error: reply line longer than 8192 bytes"}));
  // A line without end fails once the limit is passed, without waiting for the rest.
  ReplyReader endless([](std::span<char> buf) -> Result<size_t> {
    std::fill(buf.begin(), buf.end(), 'x');
    return buf.size();
  });
  Result<SmtpReply> r = endless.Read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "reply line longer than 8192 bytes");

  std::string many;
  for (int i = 0; i < 100; ++i) many += "250-" + std::string(1000, 'y') + "\r\n";
  EXPECT_EQ(ReadAll(many + "250 end\r\n", 4096),
            (std::vector<std::string>{"error: reply longer than 65536 bytes"}));
}

TEST(SmtpReplyTest, LimitsAreTheReadersOwn) {
  const ReplyLimits small{.line_bytes = 8, .reply_bytes = 20};
  struct Case {
    std::string wire;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"250 1234\r\n250 x\n", {"250|1234", "250|x", "error: read: connection closed by server"}},
      {"250 12345\r\n", {"error: reply line longer than 8 bytes"}},
      {"250 1234\r", {"error: read: connection closed by server"}},
      {"250 123456", {"error: reply line longer than 8 bytes"}},
      {"250-1234\r\n250-1234\r\n250-1234\r\n250-1234\r\n250 \r\n",
       {"250|1234\n1234\n1234\n1234\n"}},
      {"250-1234\r\n250-1234\r\n250-1234\r\n250-1234\r\n250 1\r\n",
       {"error: reply longer than 20 bytes"}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      std::vector<std::string> got = ReadAll(c.wire, chunk, small);
      got.resize(c.want.size());  // what follows the last expected reply does not matter here
      EXPECT_EQ(got, c.want) << "wire: " << c.wire << ", chunk " << chunk;
    }
  }
}

TEST(SmtpReplyTest, ReadFailureIsPassedOn) {
  ReplyReader reader([](std::span<char>) -> Result<size_t> { return Fail("read: timed out"); });
  Result<SmtpReply> r = reader.Read();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "read: timed out");
}

TEST(SmtpReplyTest, ErrorTextAndExtensions) {
  EXPECT_EQ(ReplyError({554, "5.3.2 busy\nlater"}).text(), "554 5.3.2 busy\nlater");
  EXPECT_EQ(ReplyError({250, ""}).text(), "250 ");

  SmtpReply ehlo{250, "mail.example 8BITMIME\n8BITMIMEX\nsmtputf8\nSIZE 8BITMIME\nSMTPUTF8"};
  EXPECT_FALSE(ListsExtension(ehlo, "8BITMIME"));  // neither on the first line nor as a prefix
  EXPECT_TRUE(ListsExtension(ehlo, "SMTPUTF8"));
  EXPECT_TRUE(ListsExtension({250, "hi\n8BITMIME x=1"}, "8BITMIME"));
  EXPECT_FALSE(ListsExtension({250, "8BITMIME"}, "8BITMIME"));
}

}  // namespace
}  // namespace backup_monitor
