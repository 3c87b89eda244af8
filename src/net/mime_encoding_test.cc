#include "net/mime_encoding.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "net/email_message.h"

namespace backup_monitor {
namespace {

// A decoder written from the quoted-printable rules, independent of the encoder: a soft line
// break ("=" CRLF) vanishes, =XX is the octet XX, anything else stands for itself.
std::string DecodeQuotedPrintable(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out.push_back(in[i]);
      continue;
    }
    if (in.substr(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    EXPECT_LE(i + 2, in.size() - 1) << "cut =XX at the end";
    out.push_back(static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The text as the reader got it under "7bit": every line break a CRLF.
std::string WithCrlfLineBreaks(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') {
      out.append("\r\n");
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::vector<std::string> SplitCrlf(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string_view::npos; pos = end + 2) {
    lines.emplace_back(text.substr(pos, end - pos));
  }
  lines.emplace_back(text.substr(pos));
  return lines;
}

// Every encoded line within 76 characters, printable ASCII only, no white space before a line
// break, and the decoded text what the reader saw before.
void ExpectQuotedPrintableOf(std::string_view in, std::string_view encoded) {
  for (const std::string& line : SplitCrlf(encoded)) {
    EXPECT_LE(line.size(), 76u) << line;
    for (char c : line) {
      EXPECT_TRUE((c >= 33 && c <= 126) || c == ' ' || c == '\t') << "octet " << int(c);
    }
    if (!line.empty()) {
      EXPECT_NE(line.back(), ' ') << line;
      EXPECT_NE(line.back(), '\t') << line;
    }
  }
  EXPECT_EQ(DecodeQuotedPrintable(encoded), WithCrlfLineBreaks(in));
}

std::string Utf8Run(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(i % 2 ? "\xC3\xA9" : "\xE2\x82\xAC");
  return out;
}

TEST(MimeEncodingTest, LongestDataLineCountsEveryLineBreakAndTheAddedFullStop) {
  struct Case {
    std::string in;
    size_t want;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"ab\r\ncdef\r\n", 4},
      {"abcd\ref", 4},
      {"ab\ncdefg", 5},
      {"a\r\r\nbc", 2},
      {".abc", 4 + 1},
      {"ab\n.", 2},
      {"x\n..", 2 + 1},
      {std::string(5000, 'a') + "\nb", 5000},
  };
  for (const Case& c : cases) EXPECT_EQ(LongestDataLine(c.in), c.want) << c.in;
}

TEST(MimeEncodingTest, SevenBitOnlyForShortLinesOfAsciiWithoutNul) {
  struct Case {
    std::string in;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"<p>x</p>\n", true},
      {std::string(998, 'a'), true},
      {std::string(999, 'a'), false},
      {std::string(998, 'a') + "\r\n" + std::string(998, 'b') + "\n" + std::string(998, 'c'), true},
      {"." + std::string(996, 'a'), true},
      {"." + std::string(997, 'a'), false},  // the data encoding's second full stop passes 998
      {"\x7F\x01\t\x1B", true},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsSevenBit(c.in), c.want) << c.in.substr(0, 40) << " (" << c.in.size() << ")";
  }
}

TEST(MimeEncodingTest, QuotedPrintableExactOutput) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a=b", "a=3Db"},
      {"caf\xC3\xA9", "caf=C3=A9"},
      {"a b\tc", "a b\tc"},
      {"end \nx\t\r\ny ", "end=20\r\nx=09\r\ny=20"},
      {"a\rb\nc\r\n", "a\r\nb\r\nc\r\n"},
      {std::string("\0\x1B\x7F", 3), "=00=1B=7F"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      // An escape is never cut by a soft line break.
      {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintable(c.in), c.want) << c.in;
}

TEST(MimeEncodingTest, QuotedPrintableDecodesToWhatTheReaderSaw) {
  const std::string faulty_list = "Incomplete or corrupt files:" + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) {
      s += "- /b/nightly/shop-" + std::to_string(i) +
           ".sql.gz (gzip: unexpected end of stream after 4096 bytes)";
    }
    return s;
  }();
  const std::vector<std::string> cases = {
      std::string(5000, 'a'),
      faulty_list,
      "<p>\xFF\xFE caf\xC3\xA9 =?x?= \x01</p>\n",
      Utf8Run(700),
      std::string(300, ' ') + "\n" + std::string(300, '\t') + "\r\n" + std::string(300, '='),
      "\n.leading\n..two\r\n.\r\n",
      "\r\r\n\n\n",
      std::string(75, 'x') + " \n" + std::string(74, 'x') + "  ",
  };
  for (const std::string& in : cases) {
    SCOPED_TRACE(in.substr(0, 60));
    ExpectQuotedPrintableOf(in, QuotedPrintable(in));
  }
}

std::string DecodeBase64(std::string_view in) {
  std::string out(3 * (in.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  EXPECT_GE(n, 0) << in;
  out.resize(static_cast<size_t>(std::max(n, 0)));
  while (in.ends_with('=')) {  // EVP_DecodeBlock counts the padding as octets
    in.remove_suffix(1);
    out.pop_back();
  }
  return out;
}

TEST(MimeEncodingTest, EncodedWordsDecodeToTheValueWithoutSplittingCharacters) {
  const std::vector<std::string> cases = {
      "a", std::string(1200, 'x'), "[ALERT] Backup Monitor - " + Utf8Run(500),
      "\x80\x80\x80" + std::string(60, '\x80'),  // stray continuation bytes still go out
  };
  for (const std::string& value : cases) {
    SCOPED_TRACE(value.substr(0, 40));
    const std::string words = EncodedWords(value);
    std::string decoded;
    for (const std::string& line : SplitCrlf(words)) {
      std::string_view word = line;
      if (!decoded.empty()) {
        ASSERT_TRUE(word.starts_with(' ')) << "a continuation line starts with white space";
        word.remove_prefix(1);
      }
      EXPECT_LE(word.size(), 64u);
      ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
      std::string octets = DecodeBase64(word.substr(10, word.size() - 12));
      ASSERT_FALSE(octets.empty());
      if (value[0] != '\x80') {
        EXPECT_NE(static_cast<unsigned char>(octets[0]) & 0xC0, 0x80) << "a character was split";
      }
      decoded += octets;
    }
    EXPECT_EQ(decoded, value);
  }
}

// The message's body as it leaves, its headers apart.
struct Parts {
  std::string headers;
  std::string body;
};
Parts SplitMessage(const std::string& msg) {
  size_t end = msg.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos);
  return {msg.substr(0, end + 2), msg.substr(end + 4)};
}

TEST(ComposeEmailMessageTest, ShortMessagesAreUnchangedAndTooLongOrEightBitGoQuotedPrintable) {
  struct Case {
    std::string name;
    std::string body;
    bool quoted_printable;
  };
  const std::vector<Case> cases = {
      {"short", "<p>x</p>\n<p>" + std::string(990, 'y') + "</p>", false},
      {"line of 5000 octets", "<p>" + std::string(5000, 'z') + "</p>\n", true},
      {"8-bit file name", "<p>- /b/caf\xC3\xA9-\xFF.sql.gz (12 bytes)</p>", true},
      {"NUL", std::string("<p>\0</p>", 8), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string msg = ComposeEmailMessage("m@x", {"ops@x"}, "Alert", c.body);
    const Parts parts = SplitMessage(msg);
    EXPECT_EQ(parts.headers,
              std::string("From: m@x\r\nTo: ops@x\r\nSubject: Alert\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                          "Content-Transfer-Encoding: ") +
                  (c.quoted_printable ? "quoted-printable" : "7bit") + "\r\n");
    if (!c.quoted_printable) {
      EXPECT_EQ(parts.body, c.body + "\r\n");
      continue;
    }
    ExpectQuotedPrintableOf(c.body + "\r\n", parts.body);
    // What reaches the server: 7-bit, and no line longer than 78 octets.
    for (const std::string& line : SplitCrlf(DotStuff(msg))) {
      EXPECT_LE(line.size(), 78u) << line;
      for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
  }
}

TEST(ComposeEmailMessageTest, HeadersTooLongForALineAreFoldedOrEncoded) {
  const std::string long_subject = "[ALERT] Backup Monitor - " + Utf8Run(400);
  std::vector<std::string> many(60, "operator-on-call@example.com");
  many[1] = " spaced@example.com";
  const std::string msg = ComposeEmailMessage("m@x", many, long_subject, "<p>x</p>");
  for (const std::string& line : SplitCrlf(DotStuff(msg))) EXPECT_LE(line.size(), 78u) << line;
  const std::string headers = SplitMessage(msg).headers;
  // Unfolded (a CRLF before white space taken out), the To value is the recipients as joined
  // for a short line.
  std::string unfolded;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers.compare(i, 3, "\r\n ") == 0) {
      i += 1;
      continue;
    }
    unfolded.push_back(headers[i]);
  }
  std::string to = "To: ";
  for (size_t i = 0; i < many.size(); ++i) to += (i ? ", " : "") + many[i];
  EXPECT_NE(unfolded.find("\r\n" + to + "\r\n"), std::string::npos) << unfolded;
  EXPECT_NE(headers.find("\r\nSubject: " + EncodedWords(long_subject) + "\r\nMIME-Version: 1.0"),
            std::string::npos);
  // A long but fitting subject stays as written, 8-bit octets included.
  const std::string fitting = "Subject: " + Utf8Run(300);
  ASSERT_LE(fitting.size(), 998u);
  EXPECT_NE(
      ComposeEmailMessage("m@x", {"ops@x"}, Utf8Run(300), "b").find("\r\n" + fitting + "\r\n"),
      std::string::npos);
}

}  // namespace
}  // namespace backup_monitor
