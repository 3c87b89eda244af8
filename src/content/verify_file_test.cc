#include "content/verify_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "content/fault_text.h"
#include "content/io_priority.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using Outcome = ContentVerdict::Outcome;

// A dump as mysqldump writes it, a few hundred KB, the same on every run.
std::string MySqlDump(bool completed, std::string_view first_lines = {}) {
  std::string text(first_lines);
  text +=
      "-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n"
      "--\n"
      "-- Host: localhost    Database: shop\n"
      "-- ------------------------------------------------------\n"
      "-- Server version\t8.0.36\n\n"
      "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
      "/*!50503 SET NAMES utf8mb4 */;\n\n"
      "--\n-- Table structure for table `orders`\n--\n\n"
      "DROP TABLE IF EXISTS `orders`;\n"
      "CREATE TABLE `orders` (\n  `id` int NOT NULL AUTO_INCREMENT,\n"
      "  `customer` varchar(64) NOT NULL,\n  `total` decimal(10,2) NOT NULL,\n"
      "  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n"
      "LOCK TABLES `orders` WRITE;\n";
  uint32_t seed = 12345;
  for (int row = 0; row < 6000; ++row) {
    if (row % 100 == 0)
      text += row == 0 ? "INSERT INTO `orders` VALUES " : ";\nINSERT INTO `orders` VALUES ";
    else
      text += ",";
    seed = seed * 1103515245 + 12345;
    text += "(" + std::to_string(row + 1) + ",'customer-" + std::to_string(seed % 9973) + "'," +
            std::to_string(seed % 100000) + "." + std::to_string(10 + seed % 90) + ")";
  }
  text += ";\nUNLOCK TABLES;\n/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n\n";
  if (completed) text += "-- Dump completed on 2026-12-16 23:00:01\n";
  return text;
}

// A dump as recent pg_dump writes it: a line follows the completion line.
std::string PostgreSqlDump(bool completed) {
  std::string text =
      "--\n-- PostgreSQL database dump\n--\n\n"
      "\\restrict 8hF2kd9\n\n"
      "-- Dumped from database version 15.10 (Debian 15.10-0+deb12u1)\n"
      "-- Dumped by pg_dump version 15.10 (Debian 15.10-0+deb12u1)\n\n"
      "SET statement_timeout = 0;\nSET client_encoding = 'UTF8';\n\n"
      "CREATE TABLE public.orders (\n    id integer NOT NULL,\n    customer text NOT NULL\n);\n\n"
      "COPY public.orders (id, customer) FROM stdin;\n";
  for (int row = 1; row <= 8000; ++row) {
    text += std::to_string(row) + "\tcustomer-" + std::to_string(row * 7919 % 10007) + "\n";
  }
  text += "\\.\n\n";
  if (completed) text += "--\n-- PostgreSQL database dump complete\n--\n\n\\unrestrict 8hF2kd9\n\n";
  return text;
}

// Made once per run by the real tools: the bytes a backup job leaves.
class ContentCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = ::testing::TempDir() + "content-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    Write("mysql.sql", MySqlDump(true));
    Write("mysql-cut.sql", MySqlDump(false));
    Write("postgres.sql", PostgreSqlDump(true));
    Write("postgres-cut.sql", PostgreSqlDump(false));
    std::string words;
    for (int i = 0; i < 20000; ++i) words += "line " + std::to_string(i * 31 % 977) + " of notes\n";
    Write("notes.txt", words);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Path(const std::string& name) { return dir_ + "/" + name; }
  static void Write(const std::string& name, std::string_view bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static int64_t Size(const std::string& name) {
    return static_cast<int64_t>(fs::file_size(Path(name)));
  }
  static int Run(const std::string& command) { return std::system(command.c_str()); }
  // `tool` reads `in` and writes `out`: "gzip -c", "pigz -c", "zstd -q -c", "xz -c".
  static void Compress(const std::string& tool, const std::string& in, const std::string& out) {
    ASSERT_EQ(Run(tool + " < '" + Path(in) + "' > '" + Path(out) + "'"), 0) << tool;
  }

  // The verdict for the file, and the same for its bytes in memory handed out in blocks that
  // cut the stream at other places.
  static void ExpectVerdict(const std::string& name, Outcome outcome, std::string_view kind,
                            const std::string& fault) {
    SCOPED_TRACE(name);
    const ContentVerdict verdict = VerifyFile(Path(name));
    EXPECT_EQ(verdict.outcome, outcome);
    EXPECT_EQ(verdict.kind, kind);
    EXPECT_EQ(verdict.fault, fault);
    const std::string bytes = Read(name);
    for (const size_t block_size : {size_t{8}, size_t{4099}, size_t{1} << 20}) {
      SCOPED_TRACE(block_size);
      const ContentVerdict memory = VerifyBytes(bytes, block_size, {}, name);
      EXPECT_EQ(memory.outcome, outcome);
      EXPECT_EQ(memory.kind, kind);
      EXPECT_EQ(memory.fault, fault);
    }
  }

  static inline std::string dir_;
};

struct Compressor {
  std::string name;  // and the file suffix
  std::string command;
  std::string_view kind;
  std::string test_command;  // exits non-zero for a corrupt file
};

const std::vector<Compressor>& Compressors() {
  static const std::vector<Compressor> compressors = {
      {"gzip", "gzip -c", content_text::kGzip, "gzip -t"},
      {"pigz", "pigz -c", content_text::kGzip, "pigz -t"},
      {"zstd", "zstd -q -c", content_text::kZstd, "zstd -q -t"},
      {"xz", "xz -c", content_text::kXz, "xz -t"},
      {"bz2", "bzip2 -c", content_text::kBzip2, "bzip2 -t"},
      {"lbzip2", "lbzip2 -c -n 2", content_text::kBzip2, "lbzip2 -t"},
      {"lz4", "lz4 -q -c", content_text::kLz4, "lz4 -q -t"},
  };
  return compressors;
}

std::string DumpKind(std::string_view compression, std::string_view dump) {
  return content_text::Kind(compression, dump);
}

TEST_F(ContentCheck, CompressedDumpsAsTheToolsMakeThemAndAsTheyBreak) {
  const std::string no_mysql_end = content_text::NoCompletionLine(content_text::kMySqlDump);
  const std::string no_pg_end = content_text::NoCompletionLine(content_text::kPostgreSqlDump);
  const std::string garbage = "this is not part of the compressed stream, it came after it\n";
  for (const Compressor& c : Compressors()) {
    SCOPED_TRACE(c.name);
    const std::string ext = "." + c.name;
    const std::string mysql_kind = DumpKind(c.kind, content_text::kMySqlDump);
    const std::string pg_kind = DumpKind(c.kind, content_text::kPostgreSqlDump);
    Compress(c.command, "mysql.sql", "mysql.sql" + ext);
    const std::string intact = Read("mysql.sql" + ext);
    const int64_t size = Size("mysql.sql" + ext);

    ExpectVerdict("mysql.sql" + ext, Outcome::kComplete, mysql_kind, "");
    EXPECT_EQ(VerifyFile(Path("mysql.sql" + ext)).bytes_read, size);

    Write("cut" + ext, intact.substr(0, intact.size() - 1));
    ExpectVerdict("cut" + ext, Outcome::kFaulty, mysql_kind,
                  content_text::UnexpectedEnd(c.kind, size - 1));

    Write("two" + ext, intact + intact);
    ExpectVerdict("two" + ext, Outcome::kComplete, mysql_kind, "");

    Write("garbage" + ext, intact + garbage);
    Write("zeros" + ext, intact + std::string(1024, '\0'));
    if (c.kind == content_text::kGzip) {
      ExpectVerdict("zeros" + ext, Outcome::kComplete, mysql_kind, "");
      ExpectVerdict("garbage" + ext, Outcome::kFaulty, mysql_kind,
                    content_text::FaultAt(c.kind, content_text::kDataAfterLastMember, size));
    } else if (c.kind == content_text::kBzip2) {
      ExpectVerdict("zeros" + ext, Outcome::kComplete, mysql_kind, "");
      ExpectVerdict(
          "garbage" + ext, Outcome::kFaulty, mysql_kind,
          content_text::FaultAt(c.kind, content_text::kUnexpectedDataAfterLastStream, size));
    } else if (c.kind == content_text::kLz4) {
      // Read as the magic number of a next frame. liblz4 gathers a frame header across calls, so
      // in small blocks the fault is placed at the block that completes it: the file is read
      // in large ones.
      for (const std::string& name : {"zeros" + ext, "garbage" + ext}) {
        const ContentVerdict verdict = VerifyFile(Path(name));
        EXPECT_EQ(verdict.outcome, Outcome::kFaulty) << name;
        EXPECT_EQ(verdict.kind, mysql_kind) << name;
        EXPECT_EQ(verdict.fault, content_text::FaultAt(c.kind, content_text::kCorruptData, size));
      }
    } else if (c.kind == content_text::kZstd) {
      ExpectVerdict("zeros" + ext, Outcome::kFaulty, mysql_kind,
                    "zstd: unknown frame descriptor at byte " + std::to_string(size));
      ExpectVerdict("garbage" + ext, Outcome::kFaulty, mysql_kind,
                    "zstd: unknown frame descriptor at byte " + std::to_string(size));
    } else {
      // Stream padding: zeros in multiples of four bytes belong to the xz format.
      ExpectVerdict("zeros" + ext, Outcome::kComplete, mysql_kind, "");
      // Read as the header of a next stream, which has 12 bytes.
      ExpectVerdict("garbage" + ext, Outcome::kFaulty, mysql_kind,
                    "xz: compressed data is corrupt at byte " + std::to_string(size + 12));
    }

    // A byte flipped in the middle: found by the decoder or by the checksum, where depends on
    // the stream; the tool itself must agree that the file is bad.
    std::string flipped = intact;
    flipped[flipped.size() / 2] ^= 0x55;
    Write("flipped" + ext, flipped);
    ASSERT_NE(Run(c.test_command + " '" + Path("flipped" + ext) + "' 2>/dev/null"), 0);
    const ContentVerdict broken = VerifyFile(Path("flipped" + ext));
    EXPECT_EQ(broken.outcome, Outcome::kFaulty);
    // bzip2 and lz4 check a whole block (900 KB, 4 MB) before they hand out any of it: this dump
    // is one block, so nothing of it was seen.
    const bool one_block = c.kind == content_text::kBzip2 || c.kind == content_text::kLz4;
    EXPECT_EQ(broken.kind, one_block ? std::string(c.kind) : mysql_kind);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(broken.fault, match,
                                 std::regex(std::string(c.kind) + ": [a-z].+ at byte ([0-9]+)")))
        << broken.fault;
    EXPECT_LE(std::stoll(match[1]), size);
    if (c.kind == content_text::kGzip) {
      EXPECT_TRUE(broken.fault.starts_with("gzip: corrupt data at byte ") ||
                  broken.fault.starts_with("gzip: checksum mismatch at byte "))
          << broken.fault;
    }

    Compress(c.command, "mysql-cut.sql", "mysql-cut.sql" + ext);
    ExpectVerdict("mysql-cut.sql" + ext, Outcome::kFaulty, mysql_kind, no_mysql_end);
    Compress(c.command, "postgres.sql", "postgres.sql" + ext);
    ExpectVerdict("postgres.sql" + ext, Outcome::kComplete, pg_kind, "");
    Compress(c.command, "postgres-cut.sql", "postgres-cut.sql" + ext);
    ExpectVerdict("postgres-cut.sql" + ext, Outcome::kFaulty, pg_kind, no_pg_end);
    // No dump inside: the compression alone was checked.
    Compress(c.command, "notes.txt", "notes.txt" + ext);
    ExpectVerdict("notes.txt" + ext, Outcome::kComplete, c.kind, "");
  }
}

TEST_F(ContentCheck, ZstdOutputThatEndsWhereADecodeBlockEnds) {
  // Decoded bytes go out in 256 KiB blocks; a frame whose content fills the last one exactly is
  // as complete as any other (zstd -t agrees). Zeros, as the shortest case shows it, compress
  // past the ratio bound, so it is raised for them; random bytes, as in a disk image, need not.
  const VerifyLimits any_ratio{.max_ratio = 1'000'000};
  for (const std::string source : {"/dev/zero", "/dev/urandom"}) {
    for (const int kib : {128, 256, 384, 512, 1024}) {
      const std::string name = "blocks-" + std::to_string(kib) + ".zst";
      SCOPED_TRACE(source + " " + name);
      ASSERT_EQ(Run("head -c " + std::to_string(kib << 10) + " " + source + " | zstd -q -c > '" +
                    Path(name) + "'"),
                0);
      ASSERT_EQ(Run("zstd -q -t '" + Path(name) + "'"), 0);
      const ContentVerdict file = VerifyFile(Path(name), any_ratio);
      EXPECT_EQ(file.outcome, Outcome::kComplete) << file.fault;
      EXPECT_EQ(file.kind, "zstd");
      const std::string bytes = Read(name);
      for (const size_t block_size : {size_t{512}, size_t{4099}, size_t{1} << 20}) {
        const ContentVerdict memory = VerifyBytes(bytes, block_size, any_ratio);
        EXPECT_EQ(memory.outcome, Outcome::kComplete) << block_size << " " << memory.fault;
      }
    }
  }
}

TEST_F(ContentCheck, StreamsBeyondTheMemoryBoundAreNotCheckedUnlessItIsRaised) {
  // zstd --long=31 from a pipe declares a 2 GiB window; xz with a 192 MiB dictionary needs that
  // much to decode. Neither is corrupt: they are not read unless the bound allows them.
  ASSERT_EQ(Run("zstd -q -c --long=31 < '" + Path("mysql.sql") + "' > '" + Path("long.zst") + "'"),
            0);
  ASSERT_EQ(Run("xz -c --lzma2=dict=192MiB,mf=hc3 < '" + Path("mysql.sql") + "' > '" +
                Path("big-dict.xz") + "'"),
            0);
  struct Case {
    std::string name;
    std::string unchecked;
    uint64_t memory_needed;
    std::string kind;
  };
  for (const Case& c : {Case{"long.zst", "needs a 2 GiB window; the limit is 128 MiB", 2ull << 30,
                             "zstd, MySQL dump"},
                        Case{"big-dict.xz", "needs 193 MiB of memory; the limit is 128 MiB",
                             256ull << 20, "xz, MySQL dump"}}) {
    SCOPED_TRACE(c.name);
    const ContentVerdict bounded = VerifyFile(Path(c.name));
    EXPECT_EQ(bounded.outcome, Outcome::kNotChecked);
    EXPECT_EQ(bounded.unchecked, c.unchecked);
    EXPECT_EQ(bounded.fault, "");
    const ContentVerdict raised = VerifyFile(Path(c.name), {.memory_bytes = c.memory_needed});
    EXPECT_EQ(raised.outcome, Outcome::kComplete) << raised.fault << raised.unchecked;
    EXPECT_EQ(raised.kind, c.kind);
  }
}

TEST_F(ContentCheck, DecompressionBombStopsAtTheRatio) {
  // 64 MiB of zeros compress to a few KiB: past 1000 times its size the read stops, and the file
  // is neither passed nor failed.
  ASSERT_EQ(Run("head -c 64M /dev/zero | zstd -q -c > '" + Path("bomb.zst") + "'"), 0);
  ASSERT_EQ(Run("head -c 64M /dev/zero | xz -c | gzip -c > '" + Path("bomb.xz.gz") + "'"), 0);
  for (const std::string& name : {std::string("bomb.zst"), std::string("bomb.xz.gz")}) {
    SCOPED_TRACE(name);
    const int64_t size = Size(name);
    const ContentVerdict verdict = VerifyFile(Path(name));
    EXPECT_EQ(verdict.outcome, Outcome::kNotChecked);
    EXPECT_EQ(verdict.unchecked, "decodes to more than 1000 times its size");
    EXPECT_LT(size * 1000, int64_t{64} << 20);
    EXPECT_LT(verdict.bytes_read, 1 << 20);
    const ContentVerdict allowed = VerifyFile(Path(name), {.max_ratio = 1'000'000});
    EXPECT_EQ(allowed.outcome, Outcome::kComplete) << allowed.unchecked;
  }
}

TEST_F(ContentCheck, TarMembersAreJudgedAsFilesOfTheirOwn) {
  // A tar of dumps, as a backup job that bundles a night's files writes it, plain and compressed.
  const std::string members = dir_ + "/members";
  fs::create_directories(members);
  ASSERT_EQ(Run("gzip -c < '" + Path("mysql.sql") + "' > '" + members + "/shop.sql.gz'"), 0);
  ASSERT_EQ(Run("cp '" + Path("postgres.sql") + "' '" + members + "/ledger.sql'"), 0);
  ASSERT_EQ(Run("tar -C '" + members + "' -cf '" + Path("night.tar") + "' shop.sql.gz ledger.sql"),
            0);
  ASSERT_EQ(Run("gzip -c < '" + Path("night.tar") + "' > '" + Path("night.tar.gz") + "'"), 0);
  ExpectVerdict("night.tar", Outcome::kComplete, "tar", "");
  ExpectVerdict("night.tar.gz", Outcome::kComplete, "gzip, tar", "");
  // A member cut short inside an archive that is itself whole.
  const std::string shop = Read("members/shop.sql.gz");
  Write("members/shop.sql.gz", shop.substr(0, shop.size() / 2));
  ASSERT_EQ(
      Run("tar -C '" + members + "' -cf '" + Path("cut-member.tar") + "' ledger.sql shop.sql.gz"),
      0);
  ExpectVerdict(
      "cut-member.tar", Outcome::kFaulty, "tar",
      "tar: member shop.sql.gz: " +
          content_text::UnexpectedEnd(content_text::kGzip, static_cast<int64_t>(shop.size() / 2)));
}

TEST_F(ContentCheck, CompressorsThatSplitTheirOutput) {
  // pigz writes independent blocks of one member, zstd -T and --long frames of its own choosing,
  // xz -T several blocks; a stream that starts with a skippable frame is zstd as well.
  Compress("pigz -c -b 32 -p 2", "mysql.sql", "blocks.gz");
  ExpectVerdict("blocks.gz", Outcome::kComplete, "gzip, MySQL dump", "");
  Compress("xz -c -T2 --block-size=65536", "mysql.sql", "blocks.xz");
  ExpectVerdict("blocks.xz", Outcome::kComplete, "xz, MySQL dump", "");
  Compress("zstd -q -c --no-check", "mysql.sql", "nocheck.zst");
  ExpectVerdict("nocheck.zst", Outcome::kComplete, "zstd, MySQL dump", "");
  const std::string skippable("\x50\x2a\x4d\x18\x04\x00\x00\x00meta", 12);
  Write("skippable.zst", skippable + Read("nocheck.zst") + skippable);
  ExpectVerdict("skippable.zst", Outcome::kComplete, "zstd, MySQL dump", "");
}

TEST_F(ContentCheck, GzipHeaderWithEveryOptionalField) {
  // gzip -n writes the bare 10-byte header; the same deflate data behind a header with an extra
  // field, a name, a comment and the header's own CRC-16, split across blocks anywhere.
  Compress("gzip -n -c", "mysql.sql", "bare.gz");
  const std::string deflate = Read("bare.gz").substr(10);
  std::string head("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);
  head += std::string("\x05\0ab\x02\0z", 7) + std::string("dump.sql\0", 9) +
          std::string("nightly\0", 8);
  const uint32_t crc =
      crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  const std::string good_crc{static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
  Write("fields.gz", head + good_crc + deflate);
  ASSERT_EQ(Run("gzip -t '" + Path("fields.gz") + "'"), 0);
  ExpectVerdict("fields.gz", Outcome::kComplete, "gzip, MySQL dump", "");
  const std::string bad_crc{static_cast<char>(~crc & 0xff), good_crc[1]};
  Write("bad-header-crc.gz", head + bad_crc + deflate);
  ASSERT_NE(Run("gzip -t '" + Path("bad-header-crc.gz") + "' 2>/dev/null"), 0);
  ExpectVerdict("bad-header-crc.gz", Outcome::kFaulty, "gzip",
                content_text::FaultAt("gzip", content_text::kChecksumMismatch,
                                      static_cast<int64_t>(head.size() + 2)));
  // Reserved flag bits: no gzip file has them.
  Write("reserved.gz", std::string("\x1f\x8b\x08\x20", 4) + Read("bare.gz").substr(4));
  ExpectVerdict("reserved.gz", Outcome::kFaulty, "gzip",
                content_text::FaultAt("gzip", content_text::kCorruptData, 3));
}

TEST_F(ContentCheck, PlainDumpsAndFilesOfNoKnownFormat) {
  ExpectVerdict("mysql.sql", Outcome::kComplete, "MySQL dump", "");
  ExpectVerdict("mysql-cut.sql", Outcome::kFaulty, "MySQL dump",
                content_text::NoCompletionLine(content_text::kMySqlDump));
  ExpectVerdict("postgres.sql", Outcome::kComplete, "PostgreSQL dump", "");
  ExpectVerdict("postgres-cut.sql", Outcome::kFaulty, "PostgreSQL dump",
                content_text::NoCompletionLine(content_text::kPostgreSqlDump));
  ExpectVerdict("notes.txt", Outcome::kNotChecked, "", "");
  // Whatever a backup job meant to write, an empty file is not it.
  Write("empty", "");
  ExpectVerdict("empty", Outcome::kFaulty, "", "empty file");
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 131 % 251);
  Write("binary", binary);
  ExpectVerdict("binary", Outcome::kNotChecked, "", "");
  // A name that claims a compressed format must hold it: the job that wrote a plain dump under
  // a .gz name, or random bytes, did not do what it was meant to.
  Write("plain.sql.gz", Read("mysql.sql"));
  ExpectVerdict("plain.sql.gz", Outcome::kFaulty, "", "named .gz but holds no gzip stream");
  Write("random.sql.GZ", binary);
  ExpectVerdict("random.sql.GZ", Outcome::kFaulty, "", "named .gz but holds no gzip stream");
  Write("stub.sql.gz", std::string("\x1f\x8b", 2));
  ExpectVerdict("stub.sql.gz", Outcome::kFaulty, "", "named .gz but holds no gzip stream");
  Write("empty.sql.gz", "");
  ExpectVerdict("empty.sql.gz", Outcome::kFaulty, "", "empty file");
  Write("plain.sql.zst", Read("mysql.sql"));
  ExpectVerdict("plain.sql.zst", Outcome::kFaulty, "", "named .zst but holds no zstd stream");
  // Names that claim nothing: judged by their bytes alone.
  Write("mysql.sql.1", Read("mysql.sql"));
  ExpectVerdict("mysql.sql.1", Outcome::kComplete, "MySQL dump", "");
}

TEST_F(ContentCheck, PlainDumpIsJudgedByItsHeadAndTail) {
  // Megabytes between: only the first block and the last few KiB are read.
  std::string big = MySqlDump(false);
  while (big.size() < (8u << 20)) big += MySqlDump(false).substr(2000);
  Write("big.sql", big + "-- Dump completed on 2026-12-16 23:00:01\n");
  const ContentVerdict verdict = VerifyFile(Path("big.sql"));
  EXPECT_EQ(verdict.outcome, Outcome::kComplete);
  EXPECT_LT(verdict.bytes_read, 2 << 20);
  // The completion line more than 4 KiB before the end is not the end of the dump.
  Write("late.sql", big + "-- Dump completed on 2026-12-16 23:00:01\n" + std::string(4096, '\n'));
  ExpectVerdict("late.sql", Outcome::kFaulty, "MySQL dump",
                content_text::NoCompletionLine(content_text::kMySqlDump));
}

// Header and completion lines, on small texts in memory.
TEST(DumpLines, HeaderInTheFirstKibAndCompletionAsAWholeLineAtTheEnd) {
  using content_text::kMariaDbDump;
  using content_text::kMySqlDump;
  using content_text::kPostgreSqlDump;
  const std::string body = "CREATE TABLE t (id int);\nINSERT INTO t VALUES (1);\n";
  const std::string mysql_header = "-- MySQL dump 10.13  Distrib 8.0.36, for Linux (x86_64)\n";
  const std::string sandbox = "/*M!999999\\- enable the sandbox mode */ \n";
  const std::string mariadb_header = "-- MariaDB dump 10.19-11.4.4-MariaDB, for debian-linux-gnu\n";
  const std::string completed = "-- Dump completed on 2026-12-16 23:00:01\n";
  struct Case {
    std::string text;
    Outcome outcome;
    std::string_view kind;
  };
  const std::vector<Case> cases = {
      {mysql_header + body + completed, Outcome::kComplete, kMySqlDump},
      {mysql_header + body + "-- Dump completed\n", Outcome::kComplete, kMySqlDump},
      {mysql_header + body + "-- Dump completed", Outcome::kComplete, kMySqlDump},
      {mysql_header + body + "-- Dump completed on 2026-12-16 23:00:01\r\n", Outcome::kComplete,
       kMySqlDump},
      {mysql_header + body, Outcome::kFaulty, kMySqlDump},
      // Not at the start of a line.
      {mysql_header + body + "SELECT 1; -- Dump completed\n", Outcome::kFaulty, kMySqlDump},
      {sandbox + mariadb_header + body + completed, Outcome::kComplete, kMariaDbDump},
      {sandbox + mariadb_header + body, Outcome::kFaulty, kMariaDbDump},
      // The header is looked for in the first KiB only.
      {std::string(1100, '\n') + mysql_header + body + completed, Outcome::kNotChecked, ""},
      {std::string(1000, '\n') + mysql_header + body + completed, Outcome::kComplete, kMySqlDump},
      {"--\n-- PostgreSQL database dump\n--\n" + body +
           "--\n-- PostgreSQL database dump complete\n--\n\n\\unrestrict x\n\n",
       Outcome::kComplete, kPostgreSqlDump},
      {"--\n-- PostgreSQL database dump\n--\n" + body + "-- PostgreSQL database dump complete.\n",
       Outcome::kFaulty, kPostgreSqlDump},
      // The header line is the whole line for PostgreSQL.
      {"-- PostgreSQL database dump of something\n" + body, Outcome::kNotChecked, ""},
      // The completion line of the other tool does not end this one.
      {"-- PostgreSQL database dump\n" + body + completed, Outcome::kFaulty, kPostgreSqlDump},
      {"-- MySQL dump\n", Outcome::kFaulty, kMySqlDump},
      {"-- Dump completed\n", Outcome::kNotChecked, ""},
      // Dumps one after the other in one stream (a loop over the databases): one that starts
      // after the completion line must complete again.
      {mysql_header + body + completed + mysql_header + body + completed, Outcome::kComplete,
       kMySqlDump},
      {mysql_header + body + completed + mysql_header + body, Outcome::kFaulty, kMySqlDump},
      {mysql_header + body + completed + mysql_header, Outcome::kFaulty, kMySqlDump},
      {sandbox + mariadb_header + body + completed + sandbox + mariadb_header + body,
       Outcome::kFaulty, kMariaDbDump},
      {"--\n-- PostgreSQL database dump\n--\n" + body +
           "--\n-- PostgreSQL database dump complete\n--\n\n--\n-- PostgreSQL database dump\n--\n" +
           body,
       Outcome::kFaulty, kPostgreSqlDump},
      // pg_dumpall: the databases' own completion lines inside do not end the cluster's dump.
      {"--\n-- PostgreSQL database cluster dump\n--\n" + body +
           "--\n-- PostgreSQL database dump\n--\n" + body +
           "--\n-- PostgreSQL database dump complete\n--\n\n" +
           "--\n-- PostgreSQL database cluster dump complete\n--\n\n",
       Outcome::kComplete, content_text::kPostgreSqlClusterDump},
      {"--\n-- PostgreSQL database cluster dump\n--\n" + body +
           "--\n-- PostgreSQL database dump\n--\n" + body +
           "--\n-- PostgreSQL database dump complete\n--\n\n--\n-- PostgreSQL database dump\n",
       Outcome::kFaulty, content_text::kPostgreSqlClusterDump},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    for (const size_t block_size : {size_t{8}, size_t{1} << 20}) {
      const ContentVerdict verdict = VerifyBytes(c.text, block_size);
      EXPECT_EQ(verdict.outcome, c.outcome);
      EXPECT_EQ(verdict.kind, c.kind);
      EXPECT_EQ(verdict.fault,
                c.outcome == Outcome::kFaulty ? content_text::NoCompletionLine(c.kind) : "");
    }
  }
}

TEST_F(ContentCheck, UnreadableFiles) {
  const ContentVerdict directory = VerifyFile(dir_);
  EXPECT_EQ(directory.outcome, Outcome::kFaulty);
  EXPECT_EQ(directory.kind, "");
  EXPECT_EQ(directory.fault, "read: is a directory");
  const ContentVerdict missing = VerifyFile(Path("missing.gz"));
  EXPECT_EQ(missing.outcome, Outcome::kFaulty);
  EXPECT_EQ(missing.kind, "");
  EXPECT_EQ(missing.fault, "open: no such file or directory");
}

TEST_F(ContentCheck, FifoWithoutWriterDoesNotHoldTheCheck) {
  const std::string fifo = Path("backup.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto verdict = std::async(std::launch::async, [&] { return VerifyFile(fifo); });
  if (verdict.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the check waits for a writer";
    // Be the writer, so that the check ends and the test can.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  // Nothing came through it: it holds no backup.
  const ContentVerdict got = verdict.get();
  EXPECT_EQ(got.outcome, Outcome::kFaulty);
  EXPECT_EQ(got.fault, "empty file");
}

TEST_F(ContentCheck, IdleIoPriorityHoldsForTheScopeAndTheCheck) {
  const int before = IdleIoPriority::Current();
  ASSERT_GE(before, 0);
  {
    const IdleIoPriority idle;
    EXPECT_EQ(IdleIoPriority::Current(), 3 << 13);  // IOPRIO_CLASS_IDLE, level 0
  }
  EXPECT_EQ(IdleIoPriority::Current(), before);
  VerifyFile(Path("mysql.sql"));
  EXPECT_EQ(IdleIoPriority::Current(), before);
}

}  // namespace
}  // namespace backup_monitor
