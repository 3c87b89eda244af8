#include "base/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace backup_monitor {
namespace {

std::string Json(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(JsonTextTest, EscapesAsSpecifiedAndKeepsTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xF0\x9F\x9A\xA8 caf\xC3\xA9 \xE2\x9C\x85",
       "\"\xF0\x9F\x9A\xA8 caf\xC3\xA9 \xE2\x9C\x85\""},
      // One \ufffd per byte that is not part of well-formed UTF-8.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // truncated at the end
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},                    // truncated in the middle
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.in), c.want) << c.in;
}

TEST(JsonWriterTest, WritesPrettyDocuments) {
  const struct {
    void (*write)(JsonWriter&);
    const char* want;
  } cases[] = {
      {[](JsonWriter& w) { w.BeginObject().EndObject(); }, "{}"},
      {[](JsonWriter& w) { w.BeginArray().EndArray(); }, "[]"},
      {[](JsonWriter& w) { w.String("a<b\n"); }, R"("a\u003cb\n")"},
      {[](JsonWriter& w) { w.BeginArray().Number(-7).Bool(true).Bool(false).EndArray(); },
       "[\n  -7,\n  true,\n  false\n]"},
      {[](JsonWriter& w) { w.BeginObject().Key("k\"").String("").EndObject(); },
       "{\n  \"k\\\"\": \"\"\n}"},
      {[](JsonWriter& w) {
         w.BeginObject().Key("e").BeginObject().EndObject().Key("l").BeginArray().EndArray();
         w.Key("o").BeginObject().Key("n").Number(INT64_MIN).EndObject().EndObject();
       },
       R"({
  "e": {},
  "l": [],
  "o": {
    "n": -9223372036854775808
  }
})"},
      {[](JsonWriter& w) {
         w.BeginObject().Key("rules").BeginArray();
         w.BeginObject().Key("max").Number(3).Key("period").String("1h").EndObject();
         w.BeginArray().BeginArray().EndArray().EndArray();
         w.EndArray().Key("always").Bool(true).EndObject();
       },
       R"({
  "rules": [
    {
      "max": 3,
      "period": "1h"
    },
    [
      []
    ]
  ],
  "always": true
})"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    c.write(w);
    EXPECT_EQ(w.text(), c.want);
  }
}

}  // namespace
}  // namespace backup_monitor
