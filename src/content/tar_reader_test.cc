/*
 * Tests that build a small tree on disk once per suite, have GNU tar archive it in its gnu, ustar
 * and pax formats, and hand the archive bytes to ReadTar through a MemorySource cut into blocks of
 * 8, 509, 4099 and 1 MiB bytes. Collect builds a check that records each member's bytes while
 * using PutBack and SkipToLast, so a member source that loses or repeats bytes shows up as a wrong
 * member or a problem string. The expected entry count and header positions come from tar's own
 * listing through HeaderBlocks, so the expectations follow whatever layout tar produced. Faults
 * are compared as exact text built with FaultAt and UnexpectedEnd, which place each fault at a
 * byte offset of the archive.
 */
#include "content/tar_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/byte_source.h"
#include "content/decode_budget.h"
#include "content/fault_text.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using content_text::FaultAt;
using content_text::UnexpectedEnd;

// Block sizes that cut headers, members and the end blocks at many places.
constexpr size_t kBlockSizes[] = {8, 509, 4099, size_t{1} << 20};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The output of a command, and whether it succeeded.
bool Capture(const std::string& command, std::string& out) {
  // Reads the command's standard output to its end; the command counts as succeeded only when
  // pclose reports exit status 0, and the output is kept either way.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  out.clear();
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  return ::pclose(pipe) == 0;
}

// Archives of a small tree made by GNU tar in each of its formats.
class TarReader : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, which is why it is given the string's own buffer.
  static void SetUpTestSuite() {
    std::string tmpl = ::testing::TempDir() + "tar-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    const fs::path tree = fs::path(dir_) / "tree";
    const std::string long_dir(60, 'd');
    fs::create_directories(tree / long_dir);
    fs::create_directories(tree / "empty-dir");
    std::string text;
    for (int i = 0; i < 400; ++i)
      text += "row " + std::to_string(i * 7919 % 10007) + " of orders\n";
    std::string binary;
    uint32_t seed = 99;
    for (int i = 0; i < 1024; ++i) {
      seed = seed * 1103515245 + 12345;
      binary.push_back(static_cast<char>(seed >> 24));
    }
    // The last path is 140 characters, more than ustar's 100-byte name field, so each format must
    // store it in its own way (a prefix, a long-name entry, or an extended header) and the reader
    // must rebuild it.
    files_ = {
        {"tree/orders.sql", text},
        {"tree/empty", ""},
        {"tree/block.bin", binary},  // exactly two blocks: no padding
        {"tree/" + long_dir + "/" + std::string(70, 'f') + ".sql", text.substr(0, 777)},
    };
    // Names start with "tree/" and tar is run from dir_, so these keys are exactly the member
    // names ReadTar hands to the check.
    for (const auto& [name, bytes] : files_) {
      std::ofstream(fs::path(dir_) / name, std::ios::binary) << bytes;
    }
    // The link is an entry tar lists and the summary counts, but it is not a regular file, so it
    // is not in files_ and must never reach the check.
    fs::create_symlink("orders.sql", tree / "link");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the suite's teardown.
    fs::remove_all(dir_, ec);
  }

  // An archive of the tree; `blocking` 1 ends it right after the two zero blocks.
  static std::string MakeArchive(const std::string& format, int blocking) {
    // One file per format and blocking factor; -b counts 512-byte blocks, so -b 20 pads the
    // archive to a multiple of 10240 bytes, and --sort=name keeps the member order the same on
    // every run.
    const std::string out = dir_ + "/" + format + "-" + std::to_string(blocking) + ".tar";
    const std::string command = "tar --format=" + format + " -b " + std::to_string(blocking) +
                                " --sort=name -cf '" + out + "' -C '" + dir_ + "' tree";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }
  // How many entries tar itself lists, and the block of each one's first header.
  static std::vector<int64_t> HeaderBlocks(const std::string& archive) {
    std::string listing;
    EXPECT_TRUE(Capture("tar -tRf '" + archive + "'", listing));
    std::vector<int64_t> blocks;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      // tar -R prefixes each entry with "block N:"; the lines for the end's zero blocks are
      // dropped, and stoll stops at the colon after the number.
      if (line.starts_with("block ") && line.find("** Block of NULs **") == std::string::npos) {
        blocks.push_back(std::stoll(line.substr(6)));
      }
    }
    return blocks;
  }

  // The suite's temporary directory, shared by every test here.
  static inline std::string dir_;
  static inline std::map<std::string, std::string> files_;  // regular files: path, bytes
};

// What a check saw of each member, read in whatever blocks the member source hands out.
struct Seen {
  std::map<std::string, std::string> members;
  std::string problem;  // a member source that broke its promises
};

TarMemberCheck Collect(Seen& seen) {
  // Copies the name because the string_view may not outlive the call.
  return [&seen](std::string_view name, ByteSource& member) -> Status {
    std::string bytes;
    bool put_back = false;
    for (;;) {
      auto block = member.Next();
      if (!block) return Fail(block.error());
      if (block->empty()) break;
      // Only the first block longer than one byte is split: of 509 bytes, 255 are kept and 254 put
      // back, which Next must hand out again, so the bytes collected still equal the member
      // exactly.
      if (!put_back && block->size() > 1) {
        // What a look at a member's head does: the bytes come again.
        put_back = true;
        member.PutBack(block->size() / 2);
        bytes.append(reinterpret_cast<const char*>(block->data()),
                     block->size() - block->size() / 2);
      } else {
        bytes.append(reinterpret_cast<const char*>(block->data()), block->size());
      }
      // After each block the member's offset must equal the bytes kept so far, put-back bytes
      // included.
      if (member.offset() != static_cast<int64_t>(bytes.size())) seen.problem = "offset";
    }
    // At the member's end nothing is left to skip, so a skip reported here is a broken promise.
    if (member.SkipToLast(1)) seen.problem = "SkipToLast";
    seen.members[std::string(name)] = bytes;
    return {};
  };
}

Status ReadAll(const std::string& bytes, size_t block_size, const TarMemberCheck& check,
               TarSummary& summary, const DecodeBudget* budget = nullptr) {
  // The same bytes in other block sizes cut headers and member data at other places.
  MemorySource source(bytes, block_size);
  return ReadTar(source, check, summary, budget);
}

TEST_F(TarReader, IntactArchivesHandEveryMemberOverWithExactlyItsBytes) {
  for (const std::string format : {"gnu", "ustar", "pax"}) {
    for (const int blocking : {1, 20}) {  // 20: tar's own record size, padded with zeros
      const std::string path = MakeArchive(format, blocking);
      const std::string bytes = Slurp(path);
      const auto listed = static_cast<int64_t>(HeaderBlocks(path).size());
      // The whole archive is passed as the head; only its first block is needed.
      EXPECT_TRUE(LooksLikeTar({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
      for (const size_t block_size : kBlockSizes) {
        SCOPED_TRACE(format + " -b " + std::to_string(blocking) + " in blocks of " +
                     std::to_string(block_size));
        Seen seen;
        TarSummary summary;
        const Status read = ReadAll(bytes, block_size, Collect(seen), summary);
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(summary.members, listed);
        EXPECT_EQ(seen.members, files_);
        EXPECT_EQ(seen.problem, "");
      }
      // A check that reads nothing, or only a member's first block, leaves the rest to the reader.
      TarSummary summary;
      const TarMemberCheck glance = [](std::string_view, ByteSource& member) -> Status {
        auto block = member.Next();
        if (!block) return Fail(block.error());
        return {};
      };
      EXPECT_TRUE(ReadAll(bytes, 4099, glance, summary));
      EXPECT_EQ(summary.members, listed);
      summary = {};
      // An empty check is accepted too: every member is then skipped, yet each one is still
      // counted.
      EXPECT_TRUE(ReadAll(bytes, 4099, nullptr, summary));
      EXPECT_EQ(summary.members, listed);
    }
  }
}

TEST_F(TarReader, CutFlippedAndExtendedArchivesAreFaulty) {
  for (const std::string format : {"gnu", "ustar", "pax"}) {
    SCOPED_TRACE(format);
    const std::string path = MakeArchive(format, 1);
    const std::string intact = Slurp(path);
    const auto size = static_cast<int64_t>(intact.size());
    struct Case {
      std::string name;
      std::string bytes;
      std::string fault;
    };
    std::vector<Case> cases = {
        {"cut by one byte", intact.substr(0, size - 1), UnexpectedEnd("tar", size - 1)},
        {"cut at half", intact.substr(0, size / 2), UnexpectedEnd("tar", size / 2)},
        {"cut before the zero blocks", intact.substr(0, size - 1024),
         UnexpectedEnd("tar", size - 1024)},
        {"one zero block", intact.substr(0, size - 512), UnexpectedEnd("tar", size - 512)},
        {"cut inside the first header", intact.substr(0, 300), UnexpectedEnd("tar", 300)},
        {"garbage after the end", intact + "not part of the archive",
         FaultAt("tar", content_text::kDataAfterArchiveEnd, size)},
        {"garbage after zero padding", intact + std::string(700, '\0') + "x",
         FaultAt("tar", content_text::kDataAfterArchiveEnd, size + 700)},
    };
    // A flipped byte in any entry's header, as tar lists them.
    for (const int64_t block : HeaderBlocks(path)) {
      std::string flipped = intact;
      // Offset 1 lies in the name field, so the stored checksum no longer matches and the fault is
      // placed at that header's first byte.
      flipped[block * 512 + 1] ^= 0x01;
      cases.push_back({"flipped header at block " + std::to_string(block), flipped,
                       FaultAt("tar", content_text::kHeaderChecksumMismatch, block * 512)});
    }
    for (const Case& c : cases) {
      for (const size_t block_size : kBlockSizes) {
        SCOPED_TRACE(c.name + " in blocks of " + std::to_string(block_size));
        Seen seen;
        TarSummary summary;
        const Status read = ReadAll(c.bytes, block_size, Collect(seen), summary);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), c.fault);
      }
    }
    // Trailing zeros are tar's own padding.
    TarSummary summary;
    // 10240 zeros, one record of tar's default blocking, after an intact end.
    EXPECT_TRUE(ReadAll(intact + std::string(10240, '\0'), 509, nullptr, summary));
  }
}

TEST_F(TarReader, MemberFaultsNameTheMemberAndBudgetRefusalsPassUnchanged) {
  const std::string long_name =
      "tree/" + std::string(60, 'd') + "/" + std::string(70, 'f') + ".sql";
  for (const std::string format : {"gnu", "ustar", "pax"}) {
    SCOPED_TRACE(format);
    const std::string bytes = Slurp(MakeArchive(format, 1));
    // The long name shows that the fault carries the rebuilt full name in every format.
    for (const std::string& failing : {std::string("tree/orders.sql"), long_name}) {
      TarSummary summary;
      const TarMemberCheck check = [&](std::string_view name, ByteSource& member) -> Status {
        if (name != failing) return {};
        auto block = member.Next();
        if (!block) return Fail(block.error());
        return Fail("gzip: corrupt data at byte 7");
      };
      const Status read = ReadAll(bytes, 509, check, summary);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), "tar: member " + failing + ": gzip: corrupt data at byte 7");
    }

    // A file size of 1 leaves the budget so little room that spending the members' bytes gets it
    // refused, and the read must end with the refusal text itself, not wrapped as a member's
    // fault.
    DecodeBudget budget(/*file_size=*/1, /*max_ratio=*/100, DecodeBudget::kDefaultMemoryBytes);
    const TarMemberCheck spend = [&](std::string_view, ByteSource& member) -> Status {
      for (;;) {
        auto block = member.Next();
        if (!block) return Fail(block.error());
        if (block->empty()) return {};
        if (auto spent = budget.Spend(block->size()); !spent) return spent;
      }
    };
    TarSummary summary;
    const Status read = ReadAll(bytes, 509, spend, summary, &budget);
    ASSERT_FALSE(read);
    EXPECT_FALSE(budget.refused().empty());
    EXPECT_EQ(read.error().text(), budget.refused());

    // An archive cut inside a member reads as the archive's fault, not the member's.
    const auto cut = static_cast<int64_t>(bytes.find("row 7919")) + 100;
    Seen seen;
    const Status cut_read = ReadAll(bytes.substr(0, cut), 509, Collect(seen), summary);
    ASSERT_FALSE(cut_read);
    EXPECT_EQ(cut_read.error().text(), UnexpectedEnd("tar", cut));
  }
}

TEST_F(TarReader, SparseMembersAreSizedButNotHandedOver) {
  // Ten islands of data in a file of holes: more than an old GNU sparse header maps by itself.
  const std::string sparse_dir = dir_ + "/sparse";
  fs::create_directories(sparse_dir);
  {
    std::ofstream out(sparse_dir + "/holes.img", std::ios::binary);
    for (int island = 0; island < 10; ++island) {
      // Ten islands 200000 bytes apart, and "end" at 4 MiB: a file over 4 MiB that holds only a
      // few dozen bytes of data.
      out.seekp(std::streamoff{island} * 200000);
      out << "island " << island;
    }
    out.seekp(4 << 20);
    out << "end";
  }
  std::ofstream(sparse_dir + "/plain.txt") << "an ordinary file\n";
  for (const std::string format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    const std::string path = dir_ + "/sparse-" + format + ".tar";
    const std::string command = "tar --format=" + format + " --sparse -b 1 --sort=name -cf '" +
                                path + "' -C '" + sparse_dir + "' holes.img plain.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = Slurp(path);
    ASSERT_LT(bytes.size(), size_t{1} << 20);  // stored sparse indeed
    for (const size_t block_size : kBlockSizes) {
      SCOPED_TRACE(block_size);
      Seen seen;
      TarSummary summary;
      const Status read = ReadAll(bytes, block_size, Collect(seen), summary);
      ASSERT_TRUE(read) << read.error().text();
      // Both holes.img and plain.txt are counted, but only plain.txt reaches the check; names here
      // have no "tree/" because tar runs inside the sparse directory.
      EXPECT_EQ(summary.members, 2);
      EXPECT_EQ(seen.members,
                (std::map<std::string, std::string>{{"plain.txt", "an ordinary file\n"}}));
      const auto size = static_cast<int64_t>(bytes.size());
      // Removing both zero blocks must still fault at the cut, after a sparse member has been
      // skipped.
      const Status cut = ReadAll(bytes.substr(0, size - 1024), block_size, Collect(seen), summary);
      ASSERT_FALSE(cut);
      EXPECT_EQ(cut.error().text(), UnexpectedEnd("tar", size - 1024));
    }
  }
}

TEST(TarHead, RecognisesAHeaderByItsMagic) {
  // A hand-made ustar header: name at 0, size 017 octal (15) at 124, type '0' at 156, magic at
  // 257.
  std::string header(512, '\0');
  header.replace(0, 8, "file.sql");
  header.replace(124, 11, "00000000017");
  header[156] = '0';
  header.replace(257, 8,
                 std::string("ustar\0"
                             "00",
                             8));
  auto with_checksum = [](std::string h) {
    // The checksum is the sum of all 512 bytes with its own field read as eight spaces, stored as
    // six octal digits and a NUL; the field's eighth byte stays a space.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (const char c : h) sum += static_cast<uint8_t>(c);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    h.replace(148, 7, std::string(field, 6) + '\0');
    return h;
  };
  auto looks = [](const std::string& h) {
    return LooksLikeTar({reinterpret_cast<const uint8_t*>(h.data()), h.size()});
  };
  const std::string good = with_checksum(header);
  EXPECT_TRUE(looks(good));
  // A head one byte short of a full header block is not taken as tar.
  EXPECT_FALSE(looks(good.substr(0, 511)));
  std::string gnu = header;
  gnu.replace(257, 8, std::string("ustar  \0", 8));
  EXPECT_TRUE(looks(with_checksum(gnu)));
  // A damaged first header is still an archive's: reading it finds the fault.
  std::string bad_sum = good;
  bad_sum[3] ^= 1;
  // A byte changed in the name breaks the checksum, yet the magic still marks it as tar.
  EXPECT_TRUE(looks(bad_sum));
  std::string no_magic = header;
  no_magic.replace(257, 8, std::string(8, '\0'));
  // With the magic zeroed, a correct checksum alone does not make it tar.
  EXPECT_FALSE(looks(with_checksum(no_magic)));
}

}  // namespace
}  // namespace backup_monitor
