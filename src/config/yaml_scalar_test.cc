/*
 * Table-driven tests pin how ResolveScalar classifies plain scalars and applies explicit tags, how
 * DecodeBase64 treats padding and line breaks, and how QuoteKey escapes keys. Resolve flattens
 * each result into one string of tag, kind and value, so every case compares a single expected
 * text. A failure message then shows the whole outcome, and a fault shows its exact wording.
 */
#include "config/yaml_scalar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "config/yaml_decode.h"

namespace backup_monitor {
namespace {

// "tag kind value" for a resolved scalar, or "error: text".
std::string Resolve(std::string_view tag, std::string_view text) {
  Result<ResolvedScalar> r = ResolveScalar(tag, text);
  // A failed resolution carries the fault text word for word, so a case can pin the exact message,
  // for example "error: cannot decode !!float `1.5` as a !!int".
  if (!r) return "error: " + r.error().text();
  switch (r->kind) {
    case ResolvedScalar::Kind::kNull:
      return r->tag + " null";
    case ResolvedScalar::Kind::kBool:
      return r->tag + (r->bool_value ? " true" : " false");
    case ResolvedScalar::Kind::kInt:
      return fmt::format("{} int {}", r->tag, r->int_value);
    case ResolvedScalar::Kind::kUint:
      return fmt::format("{} uint {}", r->tag, r->uint_value);
    case ResolvedScalar::Kind::kFloat:
      // fmt prints a double in its shortest round-trip form, so the tables expect 0.5, inf, nan,
      // -0 and 1.8446744073709552e+19 rather than fixed-width text.
      return fmt::format("{} float {}", r->tag, r->float_value);
    case ResolvedScalar::Kind::kTimestamp:
      return r->tag + " timestamp";
    case ResolvedScalar::Kind::kText:
      return r->tag + " text";
  }
  // Reached only if kind holds a value outside the enumerators, since every listed case returns.
  return "?";
}

struct PlainCase {
  const char* text;
  const char* resolved;
};

TEST(YamlScalarTest, ClassifiesPlainScalars) {
  // Edges pinned here: "010" reads as octal 8, but "08" is no valid octal and resolves as float 8.
  // "9223372036854775808" is one past the largest int64 and becomes uint, while
  // "18446744073709551616" is past uint64 and becomes float. Overflow such as "1e999" falls back
  // to text, while underflow such as "1e-999" gives float 0. "2023-02-29" is no date, so it is
  // text. A date-time with T and no zone is text, while the space-separated form without a zone is
  // a timestamp.
  const PlainCase cases[] = {
      {"", "!!null null"},
      {"~", "!!null null"},
      {"Null", "!!null null"},
      {"nULL", "!!str text"},
      {"TRUE", "!!bool true"},
      {"False", "!!bool false"},
      {"yes", "!!str text"},
      {"on", "!!str text"},
      {".inf", "!!float float inf"},
      {"-.Inf", "!!float float -inf"},
      {".NaN", "!!float float nan"},
      {".5", "!!float float 0.5"},
      {".5e999", "!!str text"},
      {".", "!!str text"},
      {"...", "!!str text"},
      {"0", "!!int int 0"},
      {"-0", "!!int int 0"},
      {"+12", "!!int int 12"},
      {"010", "!!int int 8"},
      {"08", "!!float float 8"},
      {"0x1F", "!!int int 31"},
      {"0X1f", "!!int int 31"},
      {"-0x10", "!!int int -16"},
      {"0o17", "!!int int 15"},
      {"0b1_01", "!!int int 5"},
      {"0x", "!!str text"},
      {"1_000", "!!int int 1000"},
      {"9223372036854775807", "!!int int 9223372036854775807"},
      {"9223372036854775808", "!!int uint 9223372036854775808"},
      {"0xFFFFFFFFFFFFFFFF", "!!int uint 18446744073709551615"},
      {"18446744073709551616", "!!float float 1.8446744073709552e+19"},
      {"-9223372036854775809", "!!float float -9.223372036854776e+18"},
      {"1e3", "!!float float 1000"},
      {"2.", "!!float float 2"},
      {"-2.9", "!!float float -2.9"},
      {"1e999", "!!str text"},
      {"-1.5e400", "!!str text"},
      {"1e-999", "!!float float 0"},
      {"-0.000e-400", "!!float float -0"},
      {"0.0001e-320", "!!float float 0"},
      {"1234e-330", "!!float float 0"},
      {"179.7e306", "!!float float 1.797e+308"},
      {"1.5.5", "!!str text"},
      {"1:30", "!!str text"},
      {"-", "!!str text"},
      {"+", "!!str text"},
      {"2024-01-31", "!!timestamp timestamp"},
      {"2024-1-5", "!!timestamp timestamp"},
      {"2024-02-30", "!!str text"},
      {"2024-02-29", "!!timestamp timestamp"},
      {"2023-02-29", "!!str text"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp timestamp"},
      {"2001-12-14T21:59:43Z", "!!timestamp timestamp"},
      {"2001-12-14 21:59:43.10", "!!timestamp timestamp"},
      {"2001-12-14T21:59:43", "!!str text"},
      {"2001-12-14 25:00:00", "!!str text"},
      {"20011-12-14", "!!str text"},
      {"<<", "!!str text"},
      {"/var/backups", "!!str text"},
  };
  for (const PlainCase& c : cases) {
    // Each text is resolved with an empty tag, as a plain scalar without an explicit tag.
    EXPECT_EQ(Resolve("", c.text), c.resolved) << "plain scalar '" << c.text << "'";
  }
  // "<<" resolves to kind text under ResolveScalar, yet PlainScalarTag names it !!merge, so the
  // tag a key carries and the kind of its value can differ.
  EXPECT_EQ(PlainScalarTag("<<"), "!!merge");
  EXPECT_EQ(PlainScalarTag("12"), "!!int");
}

struct TaggedCase {
  const char* tag;
  const char* text;
  const char* resolved;
};

// An explicit tag is checked against the class the text has as a plain scalar, and the fault names
// that class. !!float takes the int text "12" but refuses "18446744073709551615", which is an int
// beyond int64. A date under !!int is reported as !!str. !!binary and the unknown !custom keep
// kind text with the tag as given.
TEST(YamlScalarTest, ExplicitTags) {
  const TaggedCase cases[] = {
      {"!!str", "12", "!!str text"},
      {"!!int", "12", "!!int int 12"},
      {"!!float", "12", "!!float float 12"},
      {"!!float", "18446744073709551615",
       "error: cannot decode !!int `18446744073709551615` as a !!float"},
      {"!!int", "1.5", "error: cannot decode !!float `1.5` as a !!int"},
      {"!!int", "2024-01-31", "error: cannot decode !!str `2024-01-31` as a !!int"},
      {"!!timestamp", "2024-01-31", "!!timestamp timestamp"},
      {"!!timestamp", "5", "error: cannot decode !!int `5` as a !!timestamp"},
      {"!!bool", "yes", "error: cannot decode !!str `yes` as a !!bool"},
      {"!!null", "", "!!null null"},
      {"!!null", "x", "error: cannot decode !!str `x` as a !!null"},
      {"!!binary", "aGk=", "!!binary text"},
      {"!custom", "12", "!custom text"},
  };
  for (const TaggedCase& c : cases) {
    EXPECT_EQ(Resolve(c.tag, c.text), c.resolved) << c.tag << " " << c.text;
  }
  // Only the yaml.org core prefix is shortened; another authority's tag comes back whole.
  EXPECT_EQ(ShortTag("tag:yaml.org,2002:int"), "!!int");
  EXPECT_EQ(ShortTag("tag:example.com,2000:x"), "tag:example.com,2000:x");
}

TEST(YamlScalarTest, Base64) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  };
  // Padding is required ("aGk" fails), may appear only at the end ("aG=k" and "aGk=aGk=" fail),
  // and may not fill more than two places ("a===" fails). A newline is skipped, but a space fails.
  const Case cases[] = {
      {"", true, ""},
      {"aGk=", true, "hi"},
      {"aGVsbG8=", true, "hello"},
      {"aGVs\nbG8=", true, "hello"},
      {"aGk", false, ""},
      {"aG=k", false, ""},
      {"aGk=aGk=", false, ""},
      {"a===", false, ""},
      {"aG k", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeBase64(c.in, &out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(YamlScalarTest, QuoteKeyEscapes) {
  EXPECT_EQ(QuoteKey("plain key"), "\"plain key\"");
  EXPECT_EQ(QuoteKey("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteKey("t\tn\nx\x01\x7f"), "\"t\\tn\\nx\\x01\\x7f\"");
  EXPECT_EQ(QuoteKey("caf\xc3\xa9 \xe2\x80\xa8 \xc2\xa0"), "\"caf\xc3\xa9 \\u2028 \\u00a0\"");
  EXPECT_EQ(QuoteKey("\xff\xf0\x9f\x98\x80"), "\"\\xff\xf0\x9f\x98\x80\"");
  EXPECT_EQ(QuoteKey("\xf3\xa0\x80\x81"), "\"\\U000e0001\"");
}

}  // namespace
}  // namespace backup_monitor
