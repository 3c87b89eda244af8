#include "net/email_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode_space.h"

namespace backup_monitor {
namespace {

TEST(UnicodeSpaceTest, TrimsEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // no-break space, ideographic space
      {"\xE2\x80\xA8\xE1\x9A\x80x\xC2\x85", "x"},      // line separator, ogham space, NEL
      {"\xE2\x80\x80x\xE2\x80\x8A\xE2\x81\x9F", "x"},  // U+2000, U+200A, U+205F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero width space is not white space
      {"\xC2 x", "\xC2 x"},                            // a stray lead byte is not white space
      {"a\xC2\xA0", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.want) << "input: " << c.in;
  }
}

TEST(EmailRecipientsTest, ReceiverThenTrimmedCcSplitAtEveryComma) {
  struct Case {
    std::string receiver;
    std::string cc;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"ops@x", "", {"ops@x"}},
      {"ops@x", " \t\xC2\xA0", {"ops@x"}},
      {"ops@x", "a@x, b@x", {"ops@x", "a@x", " b@x"}},
      {"ops@x", "  a@x ,b@x  ", {"ops@x", "a@x ", "b@x"}},
      {"ops@x", "a@x,", {"ops@x", "a@x", ""}},
      {"ops@x", ",,a@x", {"ops@x", "", "", "a@x"}},
      {"ops@x", ",", {"ops@x", "", ""}},
      {"a@x, b@x", "", {"a@x, b@x"}},  // the receiver is never split
      {" ops@x ", "", {" ops@x "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EmailRecipients(c.receiver, c.cc), c.want) << "cc: [" << c.cc << "]";
  }
}

TEST(EmailMessageTest, SubjectAndBodyFallBackOnlyWhenBlank) {
  EXPECT_EQ(SubjectToSend("   "), "(no subject)");
  EXPECT_EQ(SubjectToSend(""), "(no subject)");
  EXPECT_EQ(SubjectToSend("\xE3\x80\x80\n"), "(no subject)");
  EXPECT_EQ(SubjectToSend(" Alert "), " Alert ");
  EXPECT_EQ(BodyToSend(""), "(no content)");
  EXPECT_EQ(BodyToSend("\n\t"), "(no content)");
  EXPECT_EQ(BodyToSend("\n<p>x</p>\n"), "\n<p>x</p>\n");
}

TEST(EmailMessageTest, HeadersAndBodyAsWritten) {
  EXPECT_EQ(ComposeEmailMessage("monitor@example.com", {"ops@x", "a@x", " b@x", ""},
                                "Backup \xC3\xA9tat", "<p>\n.x</p>"),
            "From: monitor@example.com\r\n"
            "To: ops@x, a@x,  b@x, \r\n"
            "Subject: Backup \xC3\xA9tat\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=\"UTF-8\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "<p>\n.x</p>\r\n");
}

TEST(DotStuffTest, LineStartsLineEndsAndTerminator) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "\r\n.\r\n"},
      {"a\r\n", "a\r\n.\r\n"},
      {"a", "a\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      {".\r\n", "..\r\n.\r\n"},
      {"a\n.b\n..c\n", "a\r\n..b\r\n...c\r\n.\r\n"},
      {"a.b\n", "a.b\r\n.\r\n"},
      {"a\r\n.b\r\n", "a\r\n..b\r\n.\r\n"},
      {"\n\n", "\r\n\r\n.\r\n"},
      {"\r\n.", "\r\n..\r\n.\r\n"},
      // A lone CR is a line end of its own, so the full stop after it starts a line.
      {"a\r", "a\r\n.\r\n"},
      {"a\r.b\n", "a\r\n..b\r\n.\r\n"},
      {"x\r.\r\nMAIL FROM:<a@b>\r\n", "x\r\n..\r\nMAIL FROM:<a@b>\r\n.\r\n"},
      {"\r.\r\n", "\r\n..\r\n.\r\n"},
      {"a\r\r\n.b", "a\r\n\r\n..b\r\n.\r\n"},
      {"\r\r", "\r\n\r\n.\r\n"},
      {"a\n\r.", "a\r\n\r\n..\r\n.\r\n"},
      {"a\n\n.\n", "a\r\n\r\n..\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DotStuff(c.in), c.want) << "input: " << c.in;
  }
}

TEST(DotStuffTest, StateCarriesAcrossPieces) {
  DotStuffer stuffer;
  std::string out;
  for (std::string_view piece : {"a\r", "\n", ".", "b\r", ".", "\r", "\r"}) {
    stuffer.Append(piece, out);
  }
  stuffer.Finish(out);
  EXPECT_EQ(out, "a\r\n..b\r\n..\r\n\r\n.\r\n");
}

// Whatever the message holds, the data has CR only before LF and LF only after CR, and the one
// line that is a full stop alone is the terminating line at its end.
TEST(DotStuffTest, NoBareLineEndAndOneTerminatorForAnyMessage) {
  const std::string alphabet = "\r\n.a";
  std::vector<std::string> inputs = {""};
  for (size_t start = 0; start < inputs.size() && inputs[start].size() < 6; ++start) {
    for (char c : alphabet) inputs.push_back(inputs[start] + c);
  }
  for (const std::string& in : inputs) {
    const std::string data = DotStuff(in);
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r') {
        ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << in;
      } else if (data[i] == '\n') {
        ASSERT_TRUE(i > 0 && data[i - 1] == '\r') << in;
      }
    }
    const std::string lines = "\r\n" + data;  // the data starts a line
    ASSERT_EQ(lines.find("\r\n.\r\n"), lines.size() - 5) << in;
  }
}

}  // namespace
}  // namespace backup_monitor
