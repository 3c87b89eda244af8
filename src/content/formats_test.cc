/*
 * Checks the format table as a whole: each sample must be recognised by its own record alone, each
 * suffix claimed by its record in either case, and cases and table must agree.
 */
#include "content/formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/fault_text.h"

namespace backup_monitor {
namespace {

using namespace std::string_literals;

// 512 zero bytes carrying "ustar", a NUL and the version "00" at byte 257, where the tar record
// looks for them.
std::string TarHead() {
  std::string head(512, '\0');
  head.replace(257, 8, "ustar\0"s + "00");
  return head;
}

// The table's faults no verdict test would notice at once: a record whose bytes another, earlier
// record also claims, a suffix given to two records or lost, a record without a sample here.
TEST(ContentFormats, EachRecordRecognisesItsOwnSamplesAloneAndIsClaimedByItsSuffixes) {
  struct Case {
    std::string_view kind;  // empty: plain text, no record
    std::vector<std::string> samples;
    std::vector<std::string_view> suffixes;
  };
  // The last case's samples must fall to plain text: a dump header, a bzip2 start whose block size
  // is '0', outside '1' to '9', and a gzip start whose third byte is not 08.
  const Case cases[] = {
      {content_text::kTar, {TarHead()}, {}},
      {content_text::kPgCustomArchive, {"PGDMP\x01\x0e\x00\x04\x08\x01\x01"s}, {}},
      {content_text::kGzip, {"\x1f\x8b\x08\x00"s}, {".gz", ".tgz"}},
      // A frame, and a skippable frame before one.
      {content_text::kZstd, {"\x28\xb5\x2f\xfd"s, "\x5e\x2a\x4d\x18"s}, {".zst", ".zstd", ".tzst"}},
      {content_text::kXz, {"\xfd\x37\x7a\x58\x5a\x00\x00\x04"s}, {".xz", ".txz"}},
      // A block, and an empty stream's end.
      {content_text::kBzip2,
       {"BZh9\x31\x41\x59\x26\x53\x59"s, "BZh1\x17\x72\x45\x38\x50\x90"s},
       {".bz2", ".tbz2", ".tbz"}},
      {content_text::kLz4, {"\x04\x22\x4d\x18\x64\x40"s}, {".lz4"}},
      {"", {"-- MySQL dump 10.13\n"s, "BZh0\x31\x41\x59\x26\x53\x59"s, "\x1f\x8b\x07"s}, {}},
  };
  size_t listed_suffixes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (const std::string& sample : c.samples) {
      const std::span<const uint8_t> head(reinterpret_cast<const uint8_t*>(sample.data()),
                                          sample.size());
      const Format* format = Recognise(head);
      EXPECT_EQ(format != nullptr ? format->kind : "", c.kind);
      // Counting every record that recognises the sample catches two records that overlap, which
      // Recognise's first-match order would hide.
      int recognising = 0;
      for (const Format& f : Formats()) recognising += f.Recognises(head) ? 1 : 0;
      EXPECT_EQ(recognising, c.kind.empty() ? 0 : 1);
    }
    for (const std::string_view suffix : c.suffixes) {
      std::string upper(suffix);
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // Both spellings must give back the suffix as the record spells it, in lower case, since
      // ClaimOf folds only the name.
      for (const std::string& name :
           {"/backups/shop" + std::string(suffix), "/backups/shop" + upper}) {
        const std::optional<Claim> claim = ClaimOf(name);
        ASSERT_TRUE(claim) << name;
        EXPECT_EQ(claim->format->kind, c.kind) << name;
        EXPECT_EQ(claim->suffix, suffix) << name;
      }
    }
    listed_suffixes += c.suffixes.size();
  }
  // Comparing the table's suffix total with the cases' total catches a suffix added to the table
  // without a case here.
  size_t table_suffixes = 0;
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.kind);
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const Case& c) { return c.kind == format.kind; }));
    EXPECT_NE(format.read, nullptr);
    table_suffixes += format.Suffixes().size();
  }
  EXPECT_EQ(table_suffixes, listed_suffixes);
  // A name that is only the suffix, a suffix on a directory and not on the last part, and a name
  // with no claimed ending must all go unclaimed.
  for (const std::string_view path :
       {"/backups/.gz", "/backups.gz/shop.sql", "/backups/shop.sql"}) {
    EXPECT_FALSE(ClaimOf(path)) << path;
  }
}

}  // namespace
}  // namespace backup_monitor
