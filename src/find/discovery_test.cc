#include "find/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/testing/captured_log.h"
#include "base/testing/fake_clock.h"
#include "find/dates.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A fresh directory under the test temp dir, removed with everything in it at the end.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = ::testing::TempDir() + "walk-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    root_ = tmpl;
    // Searchable by everyone, for the walks that run without root's privileges.
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  void File(const std::string& rel) const {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel)) << "data";
  }
  void Dir(const std::string& rel) const { fs::create_directories(Path(rel)); }
  void Link(const std::string& rel, const std::string& target) const {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    fs::create_symlink(target, Path(rel));
  }

 private:
  std::string root_;
};

// Runs `fn` in the current directory `dir` and comes back.
template <typename Fn>
void InDirectory(const std::string& dir, Fn fn) {
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  fn();
  fs::current_path(old);
}

TEST(DiscoveryTest, WalksDepthFirstInByteOrder) {
  TempTree t;
  for (const char* f : {"c.sql", "a.sql", "B.sql", "y.sql", "sub/x.sql", "sub/deeper/z.sql",
                        "sub/notes.txt", "Sub2/w.sql", "empty/.keep"}) {
    t.File(f);
  }
  CapturedLog log;
  const std::string r = t.root();
  EXPECT_EQ(matchFilesRecursive(r, "*.sql"),
            (Paths{r + "/B.sql", r + "/Sub2/w.sql", r + "/a.sql", r + "/c.sql",
                   r + "/sub/deeper/z.sql", r + "/sub/x.sql", r + "/y.sql"}));
  EXPECT_EQ(log.Messages(), Paths{});
}

// Records what a walk tells its watcher, in order.
class RecordingProgress : public WalkProgress {
 public:
  void EntryVisited() override { events.push_back("entry"); }
  void FileFound(const std::string& path) override { events.push_back("found " + path); }
  void WalkEnded() override { events.push_back("end"); }
  Paths events;
};

TEST(DiscoveryTest, TellsTheWatcherEachEntryEachMatchAndTheEnd) {
  TempTree t;
  for (const char* f : {"a.sql", "b.txt", "sub/c.sql"}) t.File(f);
  const std::string r = t.root();
  RecordingProgress progress;
  SetWalkProgress(&progress);
  const Paths found = matchFilesRecursive(r, "*.sql");
  const Paths single = matchFilesRecursive(r + "/a.sql", "*.sql");
  SetWalkProgress(nullptr);
  matchFilesRecursive(r, "*.sql");  // without a watcher, nothing more is recorded
  EXPECT_EQ(found, (Paths{r + "/a.sql", r + "/sub/c.sql"}));
  EXPECT_EQ(single, Paths{r + "/a.sql"});
  EXPECT_EQ(progress.events,
            (Paths{"found " + r + "/a.sql", "entry", "entry", "entry", "found " + r + "/sub/c.sql",
                   "entry", "end", "found " + r + "/a.sql", "end"}));
}

TEST(DiscoveryTest, FindsTodaysFilesThroughDatePlaceholders) {
  TempTree t;
  t.File("b/2025/03/05/full-20250305-0200.sql.gz");
  t.File("b/2025/03/05/full-20250304-0200.sql.gz");
  t.File("b/2025/03/05/diff-20250305-0200.sql.gz");
  t.File("b/2025/03/04/full-20250305-0200.sql.gz");
  const FakeClock clock(
      absl::FromCivil(absl::CivilSecond(2025, 3, 5, 2, 30, 0), absl::UTCTimeZone()),
      absl::UTCTimeZone());
  const std::string folder = ReplaceDates(t.root() + "/b/{YYYY}/{mm}/{dd}", clock);
  const std::string pattern = ReplaceDates("full-{YYYY}{mm}{dd}-*.sql.gz", clock);
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(folder, pattern),
            Paths{t.Path("b/2025/03/05/full-20250305-0200.sql.gz")});
  EXPECT_EQ(log.Messages(), Paths{});
}

TEST(DiscoveryTest, ChildPathsTakeTheirShortestLexicalForm) {
  TempTree t;
  t.File("backups/x.sql");
  t.File("a/b/x.sql");
  t.File("a/b/c/y.sql");
  t.Dir("a/x");
  struct Case {
    std::string root;
    Paths want;
  };
  const Case cases[] = {
      {"./backups/", {"backups/x.sql"}},
      {"backups//", {"backups/x.sql"}},
      {"a//b/", {"a/b/c/y.sql", "a/b/x.sql"}},
      {"a/./b", {"a/b/c/y.sql", "a/b/x.sql"}},
      {"a/x/../b", {"a/b/c/y.sql", "a/b/x.sql"}},
      {"a/b/c/..", {"a/b/c/y.sql", "a/b/x.sql"}},
      {"a/x/..//b/c", {"a/b/c/y.sql"}},
      {".", {"a/b/c/y.sql", "a/b/x.sql", "backups/x.sql"}},
      {t.root() + "//backups/.", {t.root() + "/backups/x.sql"}},
      // A root that is a file is used exactly as given.
      {"a//b/./x.sql", {"a//b/./x.sql"}},
  };
  CapturedLog log;
  InDirectory(t.root(), [&] {
    for (const Case& c : cases) EXPECT_EQ(matchFilesRecursive(c.root, "*.sql"), c.want) << c.root;
  });
  InDirectory(t.Path("a/x"),
              [&] { EXPECT_EQ(matchFilesRecursive("../b/c", "*.sql"), Paths{"../b/c/y.sql"}); });
  EXPECT_EQ(log.Messages(), Paths{});
}

TEST(DiscoveryTest, NeverFollowsSymbolicLinksAndNeverListsDirectories) {
  TempTree t;
  t.File("data/big.sql");
  t.File("dir.sql/inner.sql");
  t.Link("links/to-file.sql", "../data/big.sql");
  t.Link("links/to-dir.sql", "../dir.sql");
  t.Link("links/dangling.sql", "../missing.sql");
  t.Link("links/to-dir", "../dir.sql");
  CapturedLog log;
  const std::string r = t.root();
  EXPECT_EQ(matchFilesRecursive(r, "*.sql"),
            (Paths{r + "/data/big.sql", r + "/dir.sql/inner.sql", r + "/links/dangling.sql",
                   r + "/links/to-dir.sql", r + "/links/to-file.sql"}));
  EXPECT_EQ(log.Messages(), Paths{});
}

TEST(DiscoveryTest, ARootThatIsNoDirectoryIsTestedByItsBaseName) {
  TempTree t;
  t.File("full.sql");
  t.File("dir.sql/inner.sql");
  t.Link("link.sql", "dir.sql");
  t.Link("link", "dir.sql");
  struct Case {
    std::string root;
    std::string pattern;
    Paths want;
  };
  const Case cases[] = {
      {t.Path("full.sql"), "*.sql", {t.Path("full.sql")}},
      {t.Path("full.sql"), "*.txt", {}},
      {t.Path("full.sql"), "full.sql", {t.Path("full.sql")}},
      {t.Path("link.sql"), "*.sql", {t.Path("link.sql")}},
      {t.Path("link"), "*.sql", {}},
      // With a final "/" the system resolves the link, and the directory behind it is walked.
      {t.Path("link/"), "*.sql", {t.Path("link/inner.sql")}},
  };
  CapturedLog log;
  for (const Case& c : cases) {
    EXPECT_EQ(matchFilesRecursive(c.root, c.pattern), c.want) << c.root << " " << c.pattern;
  }
  InDirectory(t.root(), [] { EXPECT_EQ(matchFilesRecursive("full.sql", "*"), Paths{"full.sql"}); });
  EXPECT_EQ(log.Messages(), Paths{});
}

TEST(DiscoveryTest, ARootThatCannotBeExaminedIsSkippedWithOneLine) {
  TempTree t;
  t.File("full.sql");
  const std::string missing = t.Path("2025/03/05");
  const std::string through_file = t.Path("full.sql/x");
  const std::string with_nul = t.Path("full.sql") + std::string(1, '\0') + "x";
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(missing, "*"), Paths{});
  EXPECT_EQ(matchFilesRecursive(through_file, "*"), Paths{});
  EXPECT_EQ(matchFilesRecursive(with_nul, "*"), Paths{});
  EXPECT_EQ(matchFilesRecursive("", "*"), Paths{});
  EXPECT_EQ(log.Messages(), (Paths{
                                "Skipping path due to error: " + missing + " (lstat " + missing +
                                    ": no such file or directory)",
                                "Skipping path due to error: " + through_file + " (lstat " +
                                    through_file + ": not a directory)",
                                "Skipping path due to error: " + with_nul + " (lstat " + with_nul +
                                    ": invalid argument)",
                                "Skipping path due to error:  (lstat : no such file or directory)",
                            }));
}

// Root bypasses permission bits; walking on a thread whose file-system user is "nobody" makes
// the kernel refuse for real. The file-system user id is per thread, so nothing else is affected.
Paths WalkAsNobody(const std::string& root, const std::string& pattern) {
  Paths found;
  std::thread walker([&] {
    if (::geteuid() == 0) {
      ::setfsuid(65534);
      ASSERT_EQ(::setfsuid(65534), 65534) << "cannot drop to nobody";
    }
    found = matchFilesRecursive(root, pattern);
  });
  walker.join();
  return found;
}

TEST(DiscoveryTest, AnUnreadableDirectoryIsSkippedAndTheWalkGoesOn) {
  TempTree t;
  t.File("a.sql");
  t.File("locked/inner.sql");
  t.File("m/ok.sql");
  t.File("z.sql");
  ASSERT_EQ(::chmod(t.Path("locked").c_str(), 0), 0);
  const std::string r = t.root();
  CapturedLog log;
  EXPECT_EQ(WalkAsNobody(r, "*.sql"), (Paths{r + "/a.sql", r + "/m/ok.sql", r + "/z.sql"}));
  EXPECT_EQ(WalkAsNobody(r + "/locked", "*.sql"), Paths{});
  EXPECT_EQ(
      log.Messages(),
      (Paths{
          "Skipping path due to error: " + r + "/locked (open " + r + "/locked: permission denied)",
          "Skipping path due to error: " + r + "/locked (open " + r + "/locked: permission denied)",
      }));
}

// The directory whose listing the stand-in reader breaks, and what the stand-in has done.
std::string g_failing_dir;
int g_calls_on_failing_dir = 0;

std::string PathOfFd(int fd) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Delivers the first batch of entries of `g_failing_dir` and then fails, as a disk error would.
ssize_t GetdentsFailingPartWay(int fd, void* buffer, size_t size) {
  if (PathOfFd(fd) == g_failing_dir && g_calls_on_failing_dir++ > 0) {
    errno = EIO;
    return -1;
  }
  return ::getdents64(fd, buffer, size);
}

TEST(DiscoveryTest, WhatAFailingDirectoryYieldedIsStillVisited) {
  TempTree t;
  t.File("a.sql");
  t.File("bad/two.sql");
  t.File("bad/one.sql");
  t.File("bad/sub/three.sql");
  t.File("c.sql");
  g_failing_dir = t.Path("bad");
  g_calls_on_failing_dir = 0;
  DirectoryReader reader(&GetdentsFailingPartWay);
  const std::string r = t.root();
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(r, "*.sql", reader),
            (Paths{r + "/a.sql", r + "/bad/one.sql", r + "/bad/sub/three.sql", r + "/bad/two.sql",
                   r + "/c.sql"}));
  EXPECT_EQ(g_calls_on_failing_dir, 2);
  EXPECT_EQ(log.Messages(), (Paths{"Skipping path due to error: " + r + "/bad (readdirent " + r +
                                   "/bad: input/output error)"}));
}

// Reports every entry's type as unknown, as some file systems do, and lets the entries named
// "vanishing.sql" disappear between the listing and their examination.
ssize_t GetdentsWithoutTypes(int fd, void* buffer, size_t size) {
  const ssize_t n = ::getdents64(fd, buffer, size);
  for (ssize_t pos = 0; pos < n;) {
    auto* d = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + pos);
    d->d_type = DT_UNKNOWN;
    if (std::strcmp(d->d_name, "vanishing.sql") == 0) ::unlinkat(fd, d->d_name, 0);
    pos += d->d_reclen;
  }
  return n;
}

// Lets the entries named "vanishing.sql" disappear right after a listing that reports types.
ssize_t GetdentsThenUnlink(int fd, void* buffer, size_t size) {
  const ssize_t n = ::getdents64(fd, buffer, size);
  for (ssize_t pos = 0; pos < n;) {
    auto* d = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + pos);
    if (std::strcmp(d->d_name, "vanishing.sql") == 0) ::unlinkat(fd, d->d_name, 0);
    pos += d->d_reclen;
  }
  return n;
}

// Whether or not the file system reports entry types, links are not followed, and a file that
// vanishes right after the listing is still found (and counted) and gets no line of its own.
TEST(DiscoveryTest, EntriesOfUnreportedTypeAreExaminedWithoutFollowingLinks) {
  TempTree t;
  t.File("a.sql");
  t.File("dir.sql/inner.sql");
  t.Link("link.sql", "dir.sql");
  t.File("z.sql");
  const std::string r = t.root();
  for (DirectoryReader::GetdentsFn getdents : {&GetdentsWithoutTypes, &GetdentsThenUnlink}) {
    t.File("vanishing.sql");
    t.File("sub/vanishing.sql");
    DirectoryReader reader(getdents);
    CapturedLog log;
    EXPECT_EQ(matchFilesRecursive(r, "*.sql", reader),
              (Paths{r + "/a.sql", r + "/dir.sql/inner.sql", r + "/link.sql",
                     r + "/sub/vanishing.sql", r + "/vanishing.sql", r + "/z.sql"}))
        << (getdents == &GetdentsWithoutTypes ? "types unreported" : "types reported");
    EXPECT_EQ(log.Messages(), Paths{});
  }
}

// The directory whose listing swaps a directory of the walk for a link, and the swap.
std::string g_swap_when_listing;
std::string g_swap_dir, g_swap_link_target;

// Once `g_swap_when_listing` has been listed, moves `g_swap_dir` aside and puts a symbolic link
// to `g_swap_link_target` in its place: the walk has seen the directory, and has yet to open
// what lies below it.
ssize_t GetdentsThenSwap(int fd, void* buffer, size_t size) {
  const bool swap = !g_swap_when_listing.empty() && PathOfFd(fd) == g_swap_when_listing;
  const ssize_t n = ::getdents64(fd, buffer, size);
  if (swap) {
    g_swap_when_listing.clear();
    if (::rename(g_swap_dir.c_str(), (g_swap_dir + ".moved").c_str()) != 0 ||
        ::symlink(g_swap_link_target.c_str(), g_swap_dir.c_str()) != 0) {
      ADD_FAILURE() << "swap failed: " << std::strerror(errno);
    }
  }
  return n;
}

// A directory replaced by a symbolic link after the walk listed it is not followed, whichever
// way the walk reaches what lies below it: from the held parent, or from a held ancestor some
// levels up (by openat2, or one element at a time).
TEST(DiscoveryTest, ADirectorySwappedForALinkDuringTheWalkIsNotFollowed) {
  TempTree t;
  const std::string r = t.root();
  // A chain deep enough that its last levels are opened from the deepest held ancestor.
  const size_t levels = kHeldLevels + 3;
  auto chain = [](size_t from, size_t to) {
    std::string path;
    for (size_t i = from; i <= to; ++i) path += "/d" + std::to_string(i);
    return path;
  };
  const std::string not_held = r + "/deep" + chain(1, kHeldLevels);  // listed, then swapped
  const std::string below = r + "/deep" + chain(1, kHeldLevels + 1);
  t.File("outside/b/c/secret.sql");
  t.File("outside" + chain(kHeldLevels + 1, levels) + "/secret.sql");

  struct Case {
    const char* name;
    std::string root, listed, swapped, target;
    bool use_openat2;
    Paths want, log;
  } cases[] = {
      // c is opened from the held b: the real c is listed, under its path as the walk saw it.
      {"below the held parent",
       r + "/tree",
       r + "/tree/a/b",
       r + "/tree/a",
       r + "/outside",
       true,
       {r + "/tree/a/b/c/real.sql"},
       {}},
      {"below a held ancestor, openat2",
       r + "/deep",
       not_held,
       not_held,
       r + "/outside",
       true,
       {},
       {"Skipping path due to error: " + below + " (open " + below +
        ": too many levels of symbolic links)"}},
      // Opened by itself with O_NOFOLLOW | O_DIRECTORY, a link is "not a directory".
      {"below a held ancestor, element by element",
       r + "/deep",
       not_held,
       not_held,
       r + "/outside",
       false,
       {},
       {"Skipping path due to error: " + below + " (open " + below + ": not a directory)"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(t.Path("tree"));
    fs::remove_all(t.Path("deep"));
    t.File("tree/a/b/c/real.sql");
    t.File("deep" + chain(1, levels) + "/real.sql");
    g_swap_when_listing = c.listed;
    g_swap_dir = c.swapped;
    g_swap_link_target = c.target;
    DirectoryReader::Options options;
    options.getdents = &GetdentsThenSwap;
    options.use_openat2 = c.use_openat2;
    DirectoryReader reader(options);
    CapturedLog log;
    EXPECT_EQ(matchFilesRecursive(c.root, "*.sql", reader), c.want) << c.name;
    EXPECT_EQ(log.Messages(), c.log) << c.name;
    EXPECT_TRUE(g_swap_when_listing.empty()) << c.name << ": the swap did not happen";
  }
}

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

size_t g_most_descriptors = 0;

ssize_t GetdentsCountingDescriptors(int fd, void* buffer, size_t size) {
  g_most_descriptors = std::max(g_most_descriptors, OpenDescriptors());
  return ::getdents64(fd, buffer, size);
}

// However deep the tree, the walk holds no more than kHeldLevels directories open (plus the one
// being listed), both ways of opening below the held levels find every file, and the deepest
// levels still come out in order.
TEST(DiscoveryTest, DeepTreesTakeABoundedNumberOfDescriptors) {
  TempTree t;
  const size_t levels = 10 * kHeldLevels;
  std::string dir;
  Paths want;
  for (size_t i = 0; i <= levels; ++i) {
    t.File(dir + "x.sql");
    want.insert(want.begin(), t.Path(dir + "x.sql"));  // a level's subtree before its own file
    dir += "d/";
  }
  for (const bool use_openat2 : {true, false}) {
    DirectoryReader::Options options;
    options.getdents = &GetdentsCountingDescriptors;
    options.use_openat2 = use_openat2;
    DirectoryReader reader(options);
    const size_t before = OpenDescriptors();
    g_most_descriptors = 0;
    CapturedLog log;
    EXPECT_EQ(matchFilesRecursive(t.root(), "*.sql", reader), want);
    EXPECT_EQ(log.Messages(), Paths{});
    EXPECT_LE(g_most_descriptors, before + kHeldLevels + 1) << "openat2: " << use_openat2;
    EXPECT_GT(g_most_descriptors, before + kHeldLevels - 1) << "the held levels stay open";
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(DiscoveryTest, NamesWithAnyByteAreSortedAndMatchedAsBytes) {
  TempTree t;
  Paths want;
  for (int b = 1; b <= 0xFF; ++b) {
    if (b == '/') continue;
    const std::string name = std::string("n") + static_cast<char>(b);
    t.File(name);
    want.push_back(t.Path(name));
  }
  t.File("nab");  // two characters: no match for n?
  CapturedLog log;
  // Every single byte, also one that is not UTF-8, is one character; order is by unsigned byte.
  EXPECT_EQ(matchFilesRecursive(t.root(), "n?"), want);
  EXPECT_EQ(matchFilesRecursive(t.root(), "n\xFF"), Paths{t.Path("n\xFF")});
  EXPECT_EQ(matchFilesRecursive(t.root(), "n[\x01-\x1F]").size(), 31u);
  EXPECT_EQ(log.Messages(), Paths{});
}

TEST(DiscoveryTest, AHundredThousandEntriesInOneFolder) {
  TempTree t;
  const int kFiles = 100000;
  Paths want;
  {
    const int dir = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Created in reverse, so the kernel's order is no help to the sort.
    for (int i = kFiles - 1; i >= 0; --i) {
      const std::string name = fmt::format("f{:06d}.{}", i, i % 10 == 0 ? "txt" : "sql");
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0) << name;
      ::close(fd);
    }
    ::close(dir);
  }
  for (int i = 0; i < kFiles; ++i) {
    if (i % 10 != 0) want.push_back(fmt::format("{}/f{:06d}.sql", t.root(), i));
  }
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(t.root(), "*.sql"), want);
  EXPECT_EQ(log.Messages(), Paths{});
}

// Builds a chain of `levels` directories named "d" below `root`, each holding "x.sql". Paths
// soon outgrow PATH_MAX, so everything goes through descriptors.
void MakeChain(const std::string& root, int levels) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i <= levels; ++i) {
    const int file = ::openat(fd, "x.sql", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    if (i == levels) break;
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// Takes the chain apart from the top: each step moves the rest of the chain up one level.
void RemoveChain(const std::string& root) {
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  for (;;) {
    ::unlinkat(top, "d/x.sql", 0);
    const bool more = ::renameat(top, "d/d", top, "rest") == 0;
    if (::unlinkat(top, "d", AT_REMOVEDIR) != 0) break;
    if (!more || ::renameat(top, "rest", top, "d") != 0) break;
  }
  ::close(top);
}

TEST(DiscoveryTest, ATenThousandDeepTreeIsSearchedUpToTheLongestPathTheSystemOpens) {
  TempTree t;
  const int kLevels = 10000;
  MakeChain(t.root(), kLevels);
  // The directory at depth k is root + k times "/d"; opening it fails once the path no longer
  // fits into PATH_MAX bytes with its final NUL.
  const size_t root_len = t.root().size();
  const int deepest_open = static_cast<int>((PATH_MAX - 1 - root_len) / 2);
  ASSERT_LT(deepest_open, kLevels);
  std::string chain;
  for (int k = 0; k <= deepest_open; ++k) chain += "/d";
  const std::string too_long = t.root() + chain;
  Paths want;
  // "d" sorts before "x.sql": each level's subtree comes before its own file.
  for (int k = deepest_open; k >= 0; --k) {
    want.push_back(t.root() + chain.substr(0, 2 * static_cast<size_t>(k)) + "/x.sql");
  }
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(t.root(), "*.sql"), want);
  EXPECT_EQ(log.Messages(), (Paths{"Skipping path due to error: " + too_long + " (open " +
                                   too_long + ": file name too long)"}));
  RemoveChain(t.root());
  EXPECT_FALSE(fs::exists(t.Path("d")));
}

TEST(DiscoveryConcurrencyTest, OverlappingWalksShareNothingButTheLogger) {
  TempTree t;
  for (const char* f : {"a.sql", "d1/b.sql", "d1/d2/c.sql", "d3/e.sql", "z.txt"}) t.File(f);
  const std::string r = t.root();
  const Paths want{r + "/a.sql", r + "/d1/b.sql", r + "/d1/d2/c.sql", r + "/d3/e.sql"};
  const std::string missing = t.Path("missing");
  CapturedLog log;
  constexpr int kThreads = 4;
  std::vector<Paths> found(kThreads);
  std::vector<std::thread> runs;
  for (int i = 0; i < kThreads; ++i) {
    runs.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        found[i] = matchFilesRecursive(r, "*.sql");
        matchFilesRecursive(missing, "*.sql");
      }
    });
  }
  for (std::thread& run : runs) run.join();
  for (const Paths& f : found) EXPECT_EQ(f, want);
  const std::string skip = "Skipping path due to error: " + missing + " (lstat " + missing +
                           ": no such file or directory)";
  EXPECT_EQ(log.Messages(), Paths(static_cast<size_t>(kThreads) * 20, skip));
}

TEST(DiscoveryTest, AMalformedPatternFindsNothingAndSaysNothing) {
  TempTree t;
  t.File("abc");
  t.File("[abc");
  CapturedLog log;
  EXPECT_EQ(matchFilesRecursive(t.root(), "[abc"), Paths{});
  EXPECT_EQ(matchFilesRecursive(t.root(), ""), Paths{});
  EXPECT_EQ(matchFilesRecursive(t.Path("abc"), "[abc"), Paths{});
  EXPECT_EQ(log.Messages(), Paths{});
}

}  // namespace
}  // namespace backup_monitor
