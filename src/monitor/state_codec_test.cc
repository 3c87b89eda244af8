/*
 * Pins the state file's exact bytes and the decoder's rules through round trips. The encoding
 * tests build a backupState by hand and compare EncodeState's whole text, so member order,
 * indentation and escaping are all checked at once. The decoding tests feed text to DecodeState
 * and then either check fields or encode the result again, which shows every default and every
 * value that a null or a repeated key left behind. ModTimeText reuses the encoder to isolate one
 * timestamp. The rejected cases all expect the single message "malformed state file".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "monitor/state.h"

namespace backup_monitor {
namespace {

// Reads the civil time in a fixed offset of offset_seconds and keeps that offset, so the encoder
// writes the time back as given; At(2025-03-05 02:14:07, 3600) is 01:14:07 UTC and is written with
// "+01:00". The nanoseconds are added after the conversion.
ZonedTime At(absl::CivilSecond cs, int offset_seconds, int64_t nanos = 0) {
  return ZonedTime{
      absl::FromCivil(cs, absl::FixedTimeZone(offset_seconds)) + absl::Nanoseconds(nanos),
      offset_seconds};
}

// The exact text EncodeState writes for ExampleState: two-blank indentation and no line break
// after the closing brace, which the tests that append members to it rely on.
constexpr char kExampleFile[] =
    "{\n"
    "  \"date\": \"2025-03-05\",\n"
    "  \"alerted\": false,\n"
    "  \"snapshots\": {\n"
    "    \"/b/2025/03/05/full.sql.gz\": {\n"
    "      \"size\": 1048576,\n"
    "      \"mod_time\": \"2025-03-05T02:14:07.25+01:00\"\n"
    "    }\n"
    "  },\n"
    "  \"stable_count\": 2\n"
    "}";

// Matches kExampleFile: 250'000'000 ns is written as ".25" and 3600 s as "+01:00", and Alerted
// stays at its default false.
backupState ExampleState() {
  backupState s;
  s.Date = "2025-03-05";
  s.Snapshots["/b/2025/03/05/full.sql.gz"] =
      fileSnapshot{1048576, At(absl::CivilSecond(2025, 3, 5, 2, 14, 7), 3600, 250'000'000)};
  s.StableCount = 2;
  return s;
}

TEST(StateEncodeTest, WholeFiles) {
  EXPECT_EQ(EncodeState(ExampleState()).value(), kExampleFile);

  // A default state still writes all four fixed members, and an empty snapshot map is written as
  // {} on one line.
  backupState empty;
  EXPECT_EQ(EncodeState(empty).value(),
            "{\n  \"date\": \"\",\n  \"alerted\": false,\n  \"snapshots\": {},\n"
            "  \"stable_count\": 0\n}");

  // Keys in unsigned byte order (upper case, then lower case, then non-ASCII), escaped by the
  // JSON string rules: the invalid byte 0xff becomes \ufffd.
  backupState many;
  many.Date = "2025-03-05";
  many.Alerted = true;
  // A negative count is written with its sign.
  many.StableCount = -3;
  const ZonedTime t = At(absl::CivilSecond(2025, 3, 5, 1, 0, 0), 0);
  // Inserted out of byte order: the expected text lists 'Z' (0x5A) before 'a' (0x61) before the
  // byte 0xC3, so the order comes from the map, not from insertion.
  many.Snapshots["/b/\xc3\xa9.sql"] = fileSnapshot{3, t};
  many.Snapshots["/b/a.sql"] = fileSnapshot{2, t};
  many.Snapshots["/b/Z<&>\"\n\xff.sql"] = fileSnapshot{1, t};
  EXPECT_EQ(EncodeState(many).value(),
            "{\n"
            "  \"date\": \"2025-03-05\",\n"
            "  \"alerted\": true,\n"
            "  \"snapshots\": {\n"
            "    \"/b/Z\\u003c\\u0026\\u003e\\\"\\n\\ufffd.sql\": {\n"
            "      \"size\": 1,\n"
            "      \"mod_time\": \"2025-03-05T01:00:00Z\"\n"
            "    },\n"
            "    \"/b/a.sql\": {\n"
            "      \"size\": 2,\n"
            "      \"mod_time\": \"2025-03-05T01:00:00Z\"\n"
            "    },\n"
            "    \"/b/\xc3\xa9.sql\": {\n"
            "      \"size\": 3,\n"
            "      \"mod_time\": \"2025-03-05T01:00:00Z\"\n"
            "    }\n"
            "  },\n"
            "  \"stable_count\": -3\n"
            "}");
}

// The "mod_time" text of one snapshot, as the file holds it.
std::string ModTimeText(const ZonedTime& t) {
  // Encodes a state with one snapshot and cuts out the quoted mod_time value; an encoding failure
  // comes back as "error: " plus its message, so error cases compare as plain strings.
  backupState s;
  s.Snapshots["p"] = fileSnapshot{0, t};
  Result<std::string> text = EncodeState(s);
  if (!text) return "error: " + text.error().text();
  // 13 is the length of the searched prefix up to and including the opening quote, so at points at
  // the first character of the time.
  const size_t at = text->find("\"mod_time\": \"") + 13;
  return text->substr(at, text->find('"', at) - at);
}

// The cases trace the writer: one nanosecond keeps all nine digits, 120'000'000 trims to ".12",
// and offsets print as signed hours and minutes. The year range is checked in the written offset:
// year 0 at +01:00 passes, while the instant of 0000-01-01 UTC shown at -01:00 falls in year -1
// and fails.
TEST(StateEncodeTest, ModTimeText) {
  const absl::CivilSecond cs(2025, 3, 5, 2, 14, 7);
  struct Case {
    ZonedTime time;
    std::string text;
  } cases[] = {
      {At(cs, 0), "2025-03-05T02:14:07Z"},
      {At(cs, 3600, 1), "2025-03-05T02:14:07.000000001+01:00"},
      {At(cs, -(5 * 3600 + 30 * 60), 120'000'000), "2025-03-05T02:14:07.12-05:30"},
      {At(cs, 14 * 3600, 999'999'999), "2025-03-05T02:14:07.999999999+14:00"},
      {At(absl::CivilSecond(0, 1, 1), 0), "0000-01-01T00:00:00Z"},
      {At(absl::CivilSecond(9999, 12, 31, 23, 59, 59), 0), "9999-12-31T23:59:59Z"},
      // Local mean time of Amsterdam (+00:19:32): shown at +00:19, still the same instant.
      {At(cs, 19 * 60 + 32), "2025-03-05T02:13:35+00:19"},
      // A snapshot entry without "mod_time".
      {ZonedTime{}, "0001-01-01T00:00:00Z"},
      {At(absl::CivilSecond(10000, 1, 1), 0),
       "error: mod_time year 10000 outside of range [0,9999]"},
      {At(absl::CivilSecond(0, 1, 1), 3600), "0000-01-01T00:00:00+01:00"},
      {ZonedTime{At(absl::CivilSecond(0, 1, 1), 0).Instant, -3600},
       "error: mod_time year -1 outside of range [0,9999]"},
  };
  // An offset of 1172 s (19 min 32 s) is cut to 1140 s, so the clock reads 32 s earlier: 02:14:07
  // becomes 02:13:35 at +00:19.
  for (const Case& c : cases) {
    EXPECT_EQ(ModTimeText(c.time), c.text);
  }
}

// Decoding keeps the offset the text carries, so the decoded state encodes back to the very same
// bytes rather than to a UTC form.
TEST(StateDecodeTest, ExampleFileRoundTripsWithItsOffset) {
  Result<backupState> s = DecodeState(kExampleFile);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Date, "2025-03-05");
  EXPECT_FALSE(s->Alerted);
  EXPECT_EQ(s->StableCount, 2);
  ASSERT_EQ(s->Snapshots.size(), 1u);
  const fileSnapshot& f = s->Snapshots.at("/b/2025/03/05/full.sql.gz");
  EXPECT_EQ(f.Size, 1048576);
  // The instant must equal the one At built from the civil time and offset, 01:14:07.25 UTC.
  EXPECT_EQ(f.ModTime.Instant, ExampleState().Snapshots.begin()->second.ModTime.Instant);
  EXPECT_EQ(f.ModTime.OffsetSeconds, 3600);
  EXPECT_EQ(EncodeState(*s).value(), kExampleFile);
}

// Inputs that decode, each shown by the file that saving the result writes.
TEST(StateDecodeTest, AcceptedInputs) {
  // What a state with only its date set is saved as; several inputs below collapse to it.
  const std::string kEmptyOf2025 =
      "{\n  \"date\": \"2025-03-05\",\n  \"alerted\": false,\n  \"snapshots\": {},\n"
      "  \"stable_count\": 0\n}";
  // Builds the saved file of a state whose only snapshot is "p", from the size and mod_time texts.
  auto one = [](std::string size, std::string mod_time) {
    return "{\n  \"date\": \"\",\n  \"alerted\": false,\n  \"snapshots\": {\n    \"p\": {\n"
           "      \"size\": " +
           size + ",\n      \"mod_time\": \"" + mod_time +
           "\"\n    }\n  },\n  \"stable_count\": 0\n}";
  };
  // The cases trace the reader's rules. A later "snapshots": null empties what an earlier one
  // filled. "other" is skipped with all its nesting, and "Alerted", which differs in case, is
  // unknown, so its 5 is ignored. A null leaves "stable_count" and an earlier "date" as they are.
  // A second "p" replaces the first entry whole, losing size 1. A missing mod_time stays the zero
  // time of year 1.
  struct Case {
    // Also: "-00:00" reads as offset 0 and is saved as "Z", ".100000000" is saved as ".1", 29
    // February 2024 is a real day, and +23:59 is the largest offset the reader takes.
    std::string input;
    std::string saved;
  } cases[] = {
      {R"({"date":"2025-03-05"})", kEmptyOf2025},
      {R"({"date":"2025-03-05","snapshots":null})", kEmptyOf2025},
      {R"( {"snapshots":{"x":{}}, "snapshots":null, "date":"2025-03-05"} )", kEmptyOf2025},
      {R"({"date":"2025-03-05","other":[1,{"a":[null,true]}],"Alerted":5,"stable_count":null})",
       kEmptyOf2025},
      {R"({"date":"2025-03-05","date":null})", kEmptyOf2025},
      {"{}",
       "{\n  \"date\": \"\",\n  \"alerted\": false,\n  \"snapshots\": {},\n"
       "  \"stable_count\": 0\n}"},
      {R"({"alerted":true,"stable_count":9223372036854775807,"date":"d"})",
       "{\n  \"date\": \"d\",\n  \"alerted\": true,\n  \"snapshots\": {},\n"
       "  \"stable_count\": 9223372036854775807\n}"},
      {R"({"snapshots":{"p":{"size":7}}})", one("7", "0001-01-01T00:00:00Z")},
      {R"({"snapshots":{"p":null}})", one("0", "0001-01-01T00:00:00Z")},
      {R"({"snapshots":{"p":{"size":1,"x":{}},"p":{"mod_time":"2025-03-05T02:14:07-00:00"}}})",
       one("0", "2025-03-05T02:14:07Z")},
      {R"({"snapshots":{"p":{"size":-1,"mod_time":"2024-02-29T23:59:59.100000000+23:59"}}})",
       one("-1", "2024-02-29T23:59:59.1+23:59")},
      {R"({"snapshots":{"p":{"mod_time":"2025-03-05T02:14:07.000000000Z"}}})",
       one("0", "2025-03-05T02:14:07Z")},
  };
  // Each input is decoded and saved again, and the whole file is compared, so a field left unset
  // shows as its default.
  for (const Case& c : cases) {
    Result<backupState> s = DecodeState(c.input);
    ASSERT_TRUE(s.has_value()) << c.input;
    EXPECT_EQ(EncodeState(*s).value(), c.saved) << c.input;
  }
}

// RFC 3339 as other tools write it: any number of fraction digits (kept to the nanosecond, the
// rest cut off, never rounded) and a lower-case "t" or "z". Each is shown by the instant it names
// and the text that saving it again writes.
TEST(StateDecodeTest, ModTimesInEveryRfc3339Form) {
  // Every case names this instant or a fraction after it; texts in other offsets show other clock
  // times for it.
  const absl::Time base =
      absl::FromCivil(absl::CivilSecond(2025, 3, 5, 2, 14, 7), absl::UTCTimeZone());
  struct Case {
    std::string text;
    int64_t nanos;       // after base, in UTC
    int offset_seconds;  // as read
    std::string saved;
  } cases[] = {
      {"2025-03-05T02:14:07.1234567891Z", 123'456'789, 0, "2025-03-05T02:14:07.123456789Z"},
      {"2025-03-05T02:14:07.9999999999Z", 999'999'999, 0, "2025-03-05T02:14:07.999999999Z"},
      {"2025-03-05T02:14:07.000000000999Z", 0, 0, "2025-03-05T02:14:07Z"},
      {"2025-03-05T02:14:07." + std::string(40, '0') + "1Z", 0, 0, "2025-03-05T02:14:07Z"},
      {"2025-03-05T03:14:07.12345678912345678912345+01:00", 123'456'789, 3600,
       "2025-03-05T03:14:07.123456789+01:00"},
      {"2025-03-05t02:14:07Z", 0, 0, "2025-03-05T02:14:07Z"},
      {"2025-03-05T02:14:07z", 0, 0, "2025-03-05T02:14:07Z"},
      {"2025-03-05t02:14:07.5z", 500'000'000, 0, "2025-03-05T02:14:07.5Z"},
      {"2025-03-04t21:44:07.25-04:30", 250'000'000, -(4 * 3600 + 30 * 60),
       "2025-03-04T21:44:07.25-04:30"},
  };
  // Each text is read as a snapshot's mod_time, then checked for its instant, the offset it kept
  // and its rewritten text. Digits past the ninth are dropped, not rounded: ".9999999999" stays
  // within the second as 999'999'999 ns, and 41 fraction digits ending in 1 read as zero. The last
  // case, 21:44:07 at -04:30, is 02:14:07.25 UTC on the next day.
  for (const Case& c : cases) {
    Result<backupState> s =
        DecodeState(R"({"snapshots":{"p":{"size":1,"mod_time":")" + c.text + R"("}}})");
    ASSERT_TRUE(s.has_value()) << c.text;
    const ZonedTime& t = s->Snapshots.at("p").ModTime;
    EXPECT_EQ(t.Instant, base + absl::Nanoseconds(c.nanos)) << c.text;
    EXPECT_EQ(t.OffsetSeconds, c.offset_seconds) << c.text;
    EXPECT_EQ(ModTimeText(t), c.saved) << c.text;
  }
}

// The shrink check's total: written last, only when kept, and read back whatever the member order.
TEST(StateCodecTest, LastTotalRoundTrips) {
  // Starts from the example and adds the kept record under "last_total"; its values follow the
  // member order the file shows, date then bytes.
  backupState s = ExampleState();
  s.Kept["last_total"] = KeptRecord{{std::string("2025-03-04"), 12'100'000'000}};
  // sizeof counts the terminating NUL, so dropping 3 characters removes it along with the final
  // "\n}", which lets the kept member follow a comma.
  const std::string file = std::string(kExampleFile, sizeof(kExampleFile) - 3) +
                           ",\n  \"last_total\": {\n    \"date\": \"2025-03-04\",\n"
                           "    \"bytes\": 12100000000\n  }\n}";
  EXPECT_EQ(EncodeState(s).value(), file);
  Result<backupState> back = DecodeState(file);
  ASSERT_TRUE(back.has_value());
  // Kept compares whole, so the string and the integer must each come back as their own
  // alternative.
  EXPECT_EQ(back->Kept, s.Kept);
  EXPECT_EQ(EncodeState(*back).value(), file);

  // Members given out of order are matched by name, and the unknown "x" with its array is skipped.
  Result<backupState> reordered =
      DecodeState(R"({"last_total":{"x":[1],"bytes":5,"date":"2025-03-04"},"date":"2025-03-05"})");
  ASSERT_TRUE(reordered.has_value());
  EXPECT_EQ(reordered->Kept,
            (KeptRecords{{"last_total", KeptRecord{{std::string("2025-03-04"), 5}}}}));
  // A null removes the kept record, so nothing is written for it.
  EXPECT_TRUE(DecodeState(R"({"last_total":null})").value().Kept.empty());
  // A number where the record's object belongs, a string for the integer member, an integer for
  // the string member, and an array in place of the object all fail.
  for (const char* bad : {R"({"last_total":5})", R"({"last_total":{"bytes":"5"}})",
                          R"({"last_total":{"date":5}})", R"({"last_total":[]})"}) {
    EXPECT_FALSE(DecodeState(bad).has_value()) << bad;
  }
}

// The kept verdict and the last complete day: after every other member, in a fixed layout, and
// read back whatever the order; a member of the wrong type makes the file malformed like any other.
TEST(StateCodecTest, KeptVerdictRoundTrips) {
  backupState s = ExampleState();
  const absl::Time at =
      absl::FromCivil(absl::CivilSecond(2025, 3, 5, 2, 30, 0), absl::UTCTimeZone());
  Verdict v;
  // Offset 3600 writes 02:30 UTC as "03:30:00+01:00".
  v.Time = ZonedTime{at, 3600};
  v.Passed = false;
  v.Reasons = {"Only 1 backup files found, expected at least 2 files",
               "Files too small:- /b/\"x\""};
  v.Files = 1;
  v.Bytes = 10;
  // Figure values are named by position; the expected text shows "content" with complete, faulty
  // and unchecked.
  v.Figures = {FigureGroup{"content", {1, 2, 3}}};
  v.UnreadableFolders = {{"/b/locked", "open /b/locked: permission denied"}};
  s.LastVerdict = v;
  // Stored at offset 0, so its time is written with "Z".
  s.LastComplete = CompleteDay{"2025-03-04", ZonedTime{at - absl::Hours(24), 0}, 4096};
  // The verdict and last_complete follow the fixed members in that order, and the quotes inside a
  // reason are escaped with backslashes.
  const std::string file = std::string(kExampleFile, sizeof(kExampleFile) - 3) +
                           ",\n"
                           "  \"verdict\": {\n"
                           "    \"time\": \"2025-03-05T03:30:00+01:00\",\n"
                           "    \"passed\": false,\n"
                           "    \"reasons\": [\n"
                           "      \"Only 1 backup files found, expected at least 2 files\",\n"
                           "      \"Files too small:- /b/\\\"x\\\"\"\n"
                           "    ],\n"
                           "    \"files\": 1,\n"
                           "    \"bytes\": 10,\n"
                           "    \"content\": {\n"
                           "      \"complete\": 1,\n"
                           "      \"faulty\": 2,\n"
                           "      \"unchecked\": 3\n"
                           "    },\n"
                           "    \"unreadable_folders\": [\n"
                           "      {\n"
                           "        \"path\": \"/b/locked\",\n"
                           "        \"reason\": \"open /b/locked: permission denied\"\n"
                           "      }\n"
                           "    ]\n"
                           "  },\n"
                           "  \"last_complete\": {\n"
                           "    \"date\": \"2025-03-04\",\n"
                           "    \"time\": \"2025-03-04T02:30:00Z\",\n"
                           "    \"bytes\": 4096\n"
                           "  }\n"
                           "}";
  EXPECT_EQ(EncodeState(s).value(), file);
  Result<backupState> back = DecodeState(file);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->LastVerdict.has_value());
  EXPECT_EQ(back->LastVerdict->Time.Instant, at);
  EXPECT_EQ(back->LastVerdict->Reasons, v.Reasons);
  ASSERT_EQ(back->LastVerdict->UnreadableFolders.size(), 1u);
  EXPECT_EQ(back->LastVerdict->UnreadableFolders[0].reason, "open /b/locked: permission denied");
  EXPECT_EQ(EncodeState(*back).value(), file);

  // A passed verdict with nothing to list writes its lists empty and no content member.
  Verdict passed;
  passed.Time = ZonedTime{at, 0};
  passed.Passed = true;
  passed.Files = 2;
  passed.Bytes = 5;
  s.LastVerdict = passed;
  s.LastComplete.reset();
  // With LastComplete reset, the verdict is the last member, so the searched text ends with the
  // file's closing brace.
  EXPECT_NE(
      EncodeState(s).value().find("\"passed\": true,\n    \"reasons\": [],\n    \"files\": 2,"
                                  "\n    \"bytes\": 5,\n    \"unreadable_folders\": []\n  }\n}"),
      std::string::npos);

  // Out of order and padded: "x" is skipped whole, the folder's extra "z" is ignored, and the null
  // in "reasons" adds no reason, which leaves only "a".
  Result<backupState> reordered = DecodeState(
      R"({"verdict":{"x":{"y":[1]},"unreadable_folders":[{"reason":"r","path":"p","z":1}],)"
      R"("passed":true,"reasons":["a",null],"time":"2025-03-05T02:30:00Z"},"date":"2025-03-05"})");
  ASSERT_TRUE(reordered.has_value());
  ASSERT_TRUE(reordered->LastVerdict.has_value());
  EXPECT_TRUE(reordered->LastVerdict->Passed);
  EXPECT_EQ(reordered->LastVerdict->Reasons, std::vector<std::string>{"a"});
  EXPECT_EQ(reordered->LastVerdict->UnreadableFolders[0].path, "p");
  // A null verdict leaves the state without one.
  EXPECT_FALSE(DecodeState(R"({"verdict":null})").value().LastVerdict.has_value());
  // Each bad case gives a member a value of the wrong type: at the top, in the verdict, in a
  // figure, or in last_complete.
  for (const char* bad :
       {R"({"verdict":5})", R"({"verdict":{"passed":"yes"}})", R"({"verdict":{"reasons":"a"}})",
        R"({"verdict":{"reasons":[1]}})", R"({"verdict":{"time":"yesterday"}})",
        R"({"verdict":{"unreadable_folders":[5]}})", R"({"verdict":{"content":{"faulty":"2"}}})",
        R"({"last_complete":{"bytes":"5"}})", R"({"last_complete":[]})"}) {
    EXPECT_FALSE(DecodeState(bad).has_value()) << bad;
  }
}

// Each input must fail with the single message "malformed state file", whether the JSON is broken,
// the top level is not an object, a value has the wrong type, or a time breaks the format.
TEST(StateDecodeTest, RejectedInputs) {
  const std::string example = kExampleFile;
  auto with_time = [](std::string t) {
    return R"({"snapshots":{"p":{"size":1,"mod_time":")" + t + R"("}}})";
  };
  // 100 nested arrays inside an unknown member go past the reader's depth limit of 64, so even
  // skipped values are bounded.
  const std::string deep = R"({"other":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // Integers must fit int64 and be written without a fraction or exponent, so 1.5, 1e2 and
  // 9223372036854775808 fail. Times need their offset, a digit after the dot, a colon in "+hh:mm",
  // hours below 24 and a real day; 2025 has no 29 February.
  const std::vector<std::string> cases = {
      "",
      "not json",
      std::string("\x89PNG\r\n\x1a\n\x00\x01\xff", 11),
      example.substr(0, example.size() - 1),
      example + "}",
      example + "x",
      "null",
      "[]",
      R"({"snapshots":[]})",
      R"({"snapshots":"x"})",
      R"({"snapshots":{"p":[]}})",
      R"({"snapshots":{"p":5}})",
      R"({"date":5})",
      R"({"date":"caf)"
      "\xe9"
      R"("})",  // not UTF-8
      R"({"alerted":"true"})",
      R"({"alerted":0})",
      R"({"stable_count":1.5})",
      R"({"stable_count":1e2})",
      R"({"stable_count":"2"})",
      R"({"stable_count":9223372036854775808})",
      R"({"snapshots":{"p":{"size":"1"}}})",
      R"({"snapshots":{"p":{"mod_time":5}}})",
      with_time("2025-03-05 02:14:07Z"),
      with_time("2025-03-05T02:14:07"),
      with_time("2025-03-05T02:14:07.Z"),
      with_time("2025-03-05T02:14:07.z"),
      with_time("2025-03-05T02:14:07.123x4Z"),
      with_time("2025-03-05T02:14:07.1234567891"),
      with_time("2025-03-05T02:14:07.1234567891+01"),
      with_time("2025-03-05X02:14:07Z"),
      with_time("2025-03-05T02:14:07x"),
      with_time("2025-03-05T02:14:07+1:00"),
      with_time("2025-03-05T02:14:07+01:60"),
      with_time("2025-03-05T02:14:07+24:00"),
      with_time("2025-03-05T02:14:07+0100"),
      with_time("2025-03-05T02:14:07Z "),
      with_time("2025-02-29T02:14:07Z"),
      with_time("2025-04-31T02:14:07Z"),
      with_time("2025-13-05T02:14:07Z"),
      with_time("2025-00-05T02:14:07Z"),
      with_time("2025-03-00T02:14:07Z"),
      with_time("2025-03-05T24:00:00Z"),
      with_time("2025-03-05T02:60:07Z"),
      with_time("2025-03-05T02:14:60Z"),
      with_time("+2025-03-05T02:14:07Z"),
      with_time("20250305T021407Z"),
      with_time(""),
      deep,
  };
  // The error text is checked only when decoding failed, so an accepted input reports just the
  // first expectation.
  for (const std::string& input : cases) {
    Result<backupState> s = DecodeState(input);
    EXPECT_FALSE(s.has_value()) << input;
    if (!s) {
      EXPECT_EQ(s.error().text(), "malformed state file");
    }
  }
}

}  // namespace
}  // namespace backup_monitor
