#include "content/pg_archive.h"

#include <gtest/gtest.h>
#include <lz4frame.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/byte_source.h"
#include "content/decode_budget.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using content_text::kPgCustomArchive;

constexpr std::string_view kBin = "/usr/lib/postgresql/15/bin/";
constexpr size_t kBlockSizes[] = {8, 13, 4099, size_t{1} << 20};
// The first row of the table "customers", as COPY writes it: a chunk of its own in an
// uncompressed archive, so that the block it opens can be found.
constexpr std::string_view kFirstCustomer = "1\tfirst customer of the shop\n";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A real server with three tables (one empty) and a large object, dumped by pg_dump: once per
// test binary, then stopped again.
class PgArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = ::testing::TempDir() + "pgarchive-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0777);  // the server's own user works in it
    const std::string data = dir_ + "/data";
    ASSERT_EQ(AsServerUser(std::string(kBin) + "initdb --no-sync -A trust -U postgres -D " + data +
                           " >/dev/null"),
              0);
    ASSERT_EQ(AsServerUser(std::string(kBin) + "pg_ctl -w -D " + data + " -l " + dir_ +
                           "/server.log -o \"-k " + dir_ + " -c listen_addresses=''\" start" +
                           " >/dev/null"),
              0);
    started_ = true;
    const std::string sql =
        "CREATE TABLE customers (id int PRIMARY KEY, name text);"
        "INSERT INTO customers VALUES (1, 'first customer of the shop');"
        "INSERT INTO customers SELECT i, 'customer ' || i FROM generate_series(2, 1000) i;"
        "CREATE TABLE orders (id int, customer int, note text);"
        "INSERT INTO orders SELECT i, i % 1000, md5(i::text) FROM generate_series(1, 5000) i;"
        "CREATE TABLE audit (at timestamptz, what text);"
        "SELECT lo_from_bytea(0, 'the bytes of a large object');";
    std::ofstream(Path("tables.sql")) << sql;
    ASSERT_EQ(AsServerUser(Client("psql") + " -q -v ON_ERROR_STOP=1 -f " + Path("tables.sql") +
                           " >/dev/null"),
              0);
    ASSERT_EQ(AsServerUser(Client("pg_dump") + " -Fc -f " + dir_ + "/zlib.dump postgres"), 0);
    ASSERT_EQ(AsServerUser(Client("pg_dump") + " -Fc -Z0 -f " + dir_ + "/plain.dump postgres"), 0);
    // Through a pipe pg_dump cannot go back to record where each block lies.
    ASSERT_EQ(AsServerUser(Client("pg_dump") + " -Fc postgres | cat > " + dir_ + "/piped.dump"), 0);
    ASSERT_EQ(
        AsServerUser(Client("pg_dump") + " -Fc -Z0 postgres | cat > " + dir_ + "/piped-plain.dump"),
        0);
  }
  static void TearDownTestSuite() {
    if (started_)
      AsServerUser(std::string(kBin) + "pg_ctl -D " + dir_ + "/data -m fast stop >/dev/null");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The server refuses to run as root. The command goes through a script, so that it needs no
  // quoting for su.
  static int AsServerUser(const std::string& command) {
    const std::string script = Path("command.sh");
    std::ofstream(script) << command << "\n";
    const std::string line = (::geteuid() == 0 ? "su postgres -s /bin/sh " : "/bin/sh ") + script;
    return std::system(line.c_str());
  }
  static std::string Client(std::string_view tool) {
    return std::string(kBin) + std::string(tool) + " -h " + dir_ + " -U postgres";
  }
  static std::string Path(const std::string& name) { return dir_ + "/" + name; }
  // Whether pg_restore reads all of the archive's data without complaint.
  static bool RestoreAccepts(const std::string& bytes) {
    const std::string path = Path("check.dump");
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string command =
        std::string(kBin) + "pg_restore -f /dev/null " + path + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  static inline std::string dir_;
  static inline bool started_ = false;
};

Status ReadBytes(const std::string& bytes, size_t block_size, DecodeBudget& budget,
                 PgArchiveSummary& summary) {
  MemorySource source(bytes, block_size);
  return ReadPgArchive(source, budget, summary);
}

TEST_F(PgArchive, IntactArchivesAsPgDumpWritesThem) {
  for (const std::string name : {"zlib.dump", "plain.dump", "piped.dump"}) {
    const std::string bytes = Slurp(Path(name));
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_TRUE(LooksLikePgArchive({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    for (const size_t block_size : kBlockSizes) {
      SCOPED_TRACE(name + " in blocks of " + std::to_string(block_size));
      DecodeBudget budget;
      PgArchiveSummary summary;
      const Status read = ReadBytes(bytes, block_size, budget, summary);
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(summary.tables, 3);
      // Every row was decoded: 5000 orders of 32 hex digits alone come to 160000 bytes.
      EXPECT_GT(budget.spent(), 5000 * 33);
    }
  }
}

TEST_F(PgArchive, CutCorruptAndForeignArchivesAreFaulty) {
  const std::string zlib = Slurp(Path("zlib.dump"));
  const std::string plain = Slurp(Path("plain.dump"));
  const std::string piped = Slurp(Path("piped.dump"));
  ASSERT_FALSE(zlib.empty());
  const auto end = [](int64_t cut) { return content_text::UnexpectedEnd(kPgCustomArchive, cut); };
  const auto toc_cut = static_cast<int64_t>(zlib.find("TABLE DATA")) + 3;
  const auto customers_at = static_cast<int64_t>(plain.find(kFirstCustomer)) - 11;
  ASSERT_GT(customers_at, 0);
  ASSERT_EQ(plain[customers_at], 1);  // a data block begins there
  struct Case {
    std::string name;
    std::string bytes;
    std::string fault;  // the whole text, or its start when it ends in an offset
    bool prefix = false;
    // pg_restore seeks to each block the contents point to and never sees what lies after them.
    bool restore_fails = true;
  };
  std::vector<Case> cases;
  for (const auto& [name, bytes] : {std::pair{"zlib", zlib}, {"plain", plain}, {"piped", piped}}) {
    const auto size = static_cast<int64_t>(bytes.size());
    cases.push_back(
        {std::string(name) + " cut by one byte", bytes.substr(0, size - 1), end(size - 1)});
    cases.push_back({std::string(name) + " cut at half", bytes.substr(0, size / 2), end(size / 2)});
  }
  cases.push_back({"cut inside the table of contents", zlib.substr(0, toc_cut), end(toc_cut)});
  cases.push_back({"cut inside the header", zlib.substr(0, 20), end(20)});
  cases.push_back({"cut where the customers' data begins", plain.substr(0, customers_at),
                   content_text::PgNoData("table public.customers")});
  std::string unknown_type = plain;
  unknown_type[customers_at] = 7;
  cases.push_back(
      {"unknown block type", unknown_type, content_text::PgUnknownBlockType(7, customers_at)});
  std::string unknown_entry = plain;
  unknown_entry[customers_at + 2] = static_cast<char>(0xee);  // the low byte of the entry's id
  cases.push_back({"block of an entry the contents do not have", unknown_entry,
                   content_text::PgUnknownBlockEntry(
                       0xee + 256 * static_cast<uint8_t>(plain[customers_at + 3]), customers_at)});
  for (const double at : {0.4, 0.6, 0.8}) {  // inside the zlib data of the orders
    std::string flipped = zlib;
    flipped[static_cast<size_t>(at * static_cast<double>(zlib.size()))] ^= 0x10;
    cases.push_back({"flipped byte at " + std::to_string(at), flipped,
                     std::string(kPgCustomArchive) + ": corrupt data at byte ", true});
  }
  cases.push_back({"garbage after the last block", zlib + "\x05garbage",
                   content_text::PgUnknownBlockType(5, static_cast<int64_t>(zlib.size())), false,
                   false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.restore_fails) {
      EXPECT_FALSE(RestoreAccepts(c.bytes));  // pg_restore agrees
    }
    for (const size_t block_size : kBlockSizes) {
      SCOPED_TRACE(block_size);
      DecodeBudget budget;
      PgArchiveSummary summary;
      const Status read = ReadBytes(c.bytes, block_size, budget, summary);
      ASSERT_FALSE(read);
      if (c.prefix) {
        EXPECT_TRUE(read.error().text().starts_with(c.fault)) << read.error().text();
      } else {
        EXPECT_EQ(read.error().text(), c.fault);
      }
      EXPECT_EQ(budget.refused(), "");
    }
  }
}

TEST_F(PgArchive, RefusalsPassUpUnchanged) {
  const std::string zlib = Slurp(Path("zlib.dump"));
  ASSERT_FALSE(zlib.empty());
  {
    DecodeBudget budget(/*file_size=*/1, /*max_ratio=*/1000, DecodeBudget::kDefaultMemoryBytes);
    PgArchiveSummary summary;
    const Status read = ReadBytes(zlib, 4099, budget, summary);
    ASSERT_FALSE(read);
    EXPECT_EQ(budget.refused(), "decodes to more than 1000 times its size");
    EXPECT_EQ(read.error().text(), budget.refused());
  }
  {
    // An archive version newer than the reader knows is not judged either way.
    std::string newer = zlib;
    newer[6] = 17;
    DecodeBudget budget;
    PgArchiveSummary summary;
    const Status read = ReadBytes(newer, 4099, budget, summary);
    ASSERT_FALSE(read);
    EXPECT_NE(budget.refused(), "");
    EXPECT_EQ(read.error().text(), budget.refused());
  }
}

// pg_dump 16 and later name the compression algorithm in the header (archive version 1.15) and may
// use lz4 or zstd. Debian 12 ships pg_dump 15, so such archives are made from pg_dump 15's
// uncompressed output: the header rewritten, each data block's chunks compressed as one stream.
class Version15 {
 public:
  enum Algorithm : uint8_t { kGzip = 1, kLz4 = 2, kZstd = 3 };

  // `plain`: an uncompressed archive written through a pipe (no block offsets to keep right);
  // `first_block`: where its data blocks begin.
  static std::string Convert(const std::string& plain, size_t first_block, Algorithm algorithm) {
    Version15 convert(plain, algorithm);
    std::string& out = convert.out_;
    out = plain.substr(0, 11);
    out[6] = 15;
    out += static_cast<char>(algorithm);        // instead of the compression level,
    out += plain.substr(16, first_block - 16);  // an int of 5 bytes
    convert.pos_ = first_block;
    while (convert.pos_ < plain.size()) {
      const char type = plain[convert.pos_++];
      out += type;
      convert.PutInt(convert.Int());  // the entry's id
      if (type == 1) {
        convert.Stream();
        continue;
      }
      for (;;) {  // large objects: an oid, its data, until oid 0
        const int64_t oid = convert.Int();
        convert.PutInt(oid);
        if (oid == 0) break;
        convert.Stream();
      }
    }
    return out;
  }

 private:
  Version15(const std::string& in, Algorithm algorithm) : in_(in), algorithm_(algorithm) {}

  int64_t Int() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(in_.data() + pos_);
    const int64_t value = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | int64_t{bytes[4]} << 24;
    pos_ += 5;
    return bytes[0] != 0 ? -value : value;
  }
  void PutInt(int64_t value) {
    out_ += static_cast<char>(value < 0 ? 1 : 0);
    const uint64_t magnitude = value < 0 ? -value : value;
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>(magnitude >> (8 * i));
  }
  // The chunks up to a zero length, compressed as one stream and cut into chunks again. An empty
  // table has no chunk at all, as pg_dump 16 writes it.
  void Stream() {
    std::string data;
    for (int64_t length = Int(); length != 0; length = Int()) {
      data.append(in_, pos_, length);
      pos_ += length;
    }
    const std::string compressed = data.empty() ? "" : Compress(data);
    for (size_t at = 0; at < compressed.size(); at += 4096) {
      const std::string chunk = compressed.substr(at, 4096);
      PutInt(static_cast<int64_t>(chunk.size()));
      out_ += chunk;
    }
    PutInt(0);
  }
  std::string Compress(const std::string& data) const {
    std::string out;
    if (algorithm_ == kGzip) {
      uLongf size = compressBound(data.size());
      out.resize(size);
      EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                          reinterpret_cast<const Bytef*>(data.data()), data.size(), 6),
                Z_OK);
      out.resize(size);
    } else if (algorithm_ == kLz4) {
      LZ4F_preferences_t preferences{};
      preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
      out.resize(LZ4F_compressFrameBound(data.size(), &preferences));
      const size_t size =
          LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &preferences);
      EXPECT_FALSE(LZ4F_isError(size));
      out.resize(size);
    } else {
      ZSTD_CCtx* context = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
      out.resize(ZSTD_compressBound(data.size()));
      const size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
      ZSTD_freeCCtx(context);
      EXPECT_FALSE(ZSTD_isError(size));
      out.resize(size);
    }
    return out;
  }

  const std::string& in_;
  Algorithm algorithm_;
  std::string out_;
  size_t pos_ = 0;
};

TEST_F(PgArchive, ArchivesWithTheCompressionOfNewerPgDump) {
  const std::string plain = Slurp(Path("piped-plain.dump"));
  // The blocks in the order of the contents: audit, customers, orders, the large object. The
  // audit table's block holds only the chunk that ends its COPY data: 21 bytes in all.
  const size_t customers_at = plain.find(kFirstCustomer) - 11;
  const size_t first_block = customers_at - 21;
  ASSERT_EQ(plain[customers_at], 1);
  ASSERT_EQ(plain[first_block], 1);
  DecodeBudget plain_budget;
  PgArchiveSummary plain_summary;
  ASSERT_TRUE(ReadBytes(plain, 4099, plain_budget, plain_summary));
  for (const auto algorithm : {Version15::kGzip, Version15::kLz4, Version15::kZstd}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::string archive = Version15::Convert(plain, first_block, algorithm);
    const auto size = static_cast<int64_t>(archive.size());
    ASSERT_LT(size, static_cast<int64_t>(plain.size()));
    std::string flipped = archive;
    flipped[size * 7 / 10] ^= 0x10;  // inside the orders
    for (const size_t block_size : kBlockSizes) {
      SCOPED_TRACE(block_size);
      DecodeBudget budget;
      PgArchiveSummary summary;
      const Status read = ReadBytes(archive, block_size, budget, summary);
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(summary.tables, 3);
      EXPECT_EQ(budget.spent(), plain_budget.spent());

      const Status cut = ReadBytes(archive.substr(0, size - 1), block_size, budget, summary);
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().text(), content_text::UnexpectedEnd(kPgCustomArchive, size - 1));
      const Status corrupt = ReadBytes(flipped, block_size, budget, summary);
      ASSERT_FALSE(corrupt);
      EXPECT_TRUE(corrupt.error().text().starts_with(std::string(kPgCustomArchive) +
                                                     ": corrupt data at byte "))
          << corrupt.error().text();
    }
  }
}

TEST(PgArchiveHead, RecognisesOnlyTheCustomFormat) {
  const auto looks = [](std::string_view head) {
    return LooksLikePgArchive({reinterpret_cast<const uint8_t*>(head.data()), head.size()});
  };
  EXPECT_TRUE(looks(std::string_view("PGDMP\x01\x0e\x00\x04\x08\x01\x01", 12)));
  EXPECT_FALSE(looks(std::string_view("PGDMP\x01\x0e\x00\x04\x08\x03\x01", 12)));  // directory
  EXPECT_FALSE(looks(std::string_view("PGDMP\x01\x0e\x00\x04\x08", 10)));
  EXPECT_FALSE(looks("-- PostgreSQL database dump\n"));
}

}  // namespace
}  // namespace backup_monitor
