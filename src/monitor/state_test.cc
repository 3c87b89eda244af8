#include "monitor/state.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "base/testing/fake_clock.h"
#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::OtherProcessLock;
using testing::ReadText;
using testing::RunInChild;
using testing::RunWithPrivateMounts;
using testing::TempDir;
using testing::WriteText;

const absl::TimeZone kUtc = absl::UTCTimeZone();

absl::Time Utc(int y, int mo, int d, int h, int mi, int s) {
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), kUtc);
}

// A state of `entries` snapshot entries; its file grows with the count.
backupState StateWith(int entries, const std::string& date) {
  backupState s;
  s.Date = date;
  s.StableCount = entries;
  for (int i = 0; i < entries; ++i) {
    s.Snapshots["/backups/2025/03/05/part-" + std::to_string(i) + ".sql.gz"] =
        fileSnapshot{1000 + i, ZonedTime{Utc(2025, 3, 5, 2, 0, i % 60), 3600}};
  }
  return s;
}

bool IsFresh(const Result<backupState>& s) {
  return s && s->Date.empty() && !s->Alerted && s->Snapshots.empty() && s->StableCount == 0;
}

// The file that saving the loaded state would write, or the load's error.
std::string LoadedText(const std::string& path) {
  Result<backupState> s = loadState(path);
  if (!s) return "error: " + s.error().text();
  Result<std::string> text = EncodeState(*s);
  return text ? *text : "error: " + text.error().text();
}

TEST(StateFileTest, SaveThenLoadGivesTheSameFile) {
  TempDir dir;
  const std::string path = dir / "state.json";
  const backupState state = StateWith(3, "2025-03-05");
  ASSERT_TRUE(saveState(path, state).has_value());
  const std::string written = ReadText(path);
  EXPECT_EQ(written, EncodeState(state).value());
  EXPECT_EQ(LoadedText(path), written);
}

TEST(StateFileTest, CreatesWith0644AndKeepsAnExistingFilesMode) {
  TempDir dir;
  const std::string fresh = dir / "fresh.json", kept = dir / "kept.json";
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(saveState(fresh, StateWith(1, "2025-03-05")).has_value());
  ::umask(077);
  WriteText(kept, std::string(5000, '#'));  // longer than the state: must be cut
  ::chmod(kept.c_str(), 0600);
  ASSERT_TRUE(saveState(kept, StateWith(1, "2025-03-05")).has_value());
  ::umask(old_mask);

  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadText(kept), EncodeState(StateWith(1, "2025-03-05")).value());
}

TEST(StateFileTest, UnusableFilesLoadFresh) {
  TempDir dir;
  const std::string good = EncodeState(StateWith(2, "2025-03-05")).value();

  std::filesystem::create_directory(dir / "a-directory");
  ASSERT_EQ(::mkfifo((dir / "a-fifo").c_str(), 0644), 0);  // must not block the open
  std::string noise(4096, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  WriteText(dir / "random-bytes", noise);
  WriteText(dir / "truncated", good.substr(0, good.size() / 2));
  WriteText(dir / "snapshots-as-list",
            R"({"date":"2025-03-05","alerted":true,"snapshots":[],"stable_count":1})");
  // 100 MB, sparse: refused by its size without being read.
  {
    const std::string big = dir / "hundred-mb";
    WriteText(big, good);
    ASSERT_EQ(::truncate(big.c_str(), 100 << 20), 0);
  }
  // A valid state padded with blanks just past the limit.
  WriteText(dir / "over-limit", good + std::string(kMaxStateFileBytes + 1 - good.size(), ' '));

  for (const char* name : {"missing", "a-directory", "a-fifo", "random-bytes", "truncated",
                           "snapshots-as-list", "hundred-mb", "over-limit"}) {
    EXPECT_TRUE(IsFresh(loadState(dir / name))) << name;
  }
}

// A reading as one line: its kind, and its reason or the record's bytes.
std::string Described(const Result<StateFileReading>& reading) {
  if (!reading) return "error: " + reading.error().text();
  if (const auto* record = std::get_if<backupState>(&*reading)) {
    return "record: " + EncodeState(*record).value();
  }
  if (const auto* unusable = std::get_if<UnusableStateFile>(&*reading)) {
    return "unusable: " + unusable->why.text();
  }
  if (const auto* malformed = std::get_if<MalformedStateFile>(&*reading)) {
    return "malformed: " + malformed->why.text();
  }
  return "none";
}

TEST(StateFileTest, ReadingSaysWhatIsAtThePath) {
  TempDir dir;
  const std::string path = dir / "state.json";
  const std::string good = EncodeState(StateWith(2, "2025-03-05")).value();
  const struct {
    const char* name;
    std::function<void()> make;
    std::string read;
    bool needs_non_root = false;
  } cases[] = {
      {"no file", [] {}, "none"},
      {"directory", [&] { std::filesystem::create_directory(path); },
       "unusable: " + path + " is a directory"},
      {"symbolic link",
       [&] {
         WriteText(dir / "real.json", good);
         std::filesystem::create_symlink(dir / "real.json", path);
       },
       "unusable: " + path + " is a symbolic link, which the daemon never follows"},
      {"oversized",
       [&] {
         WriteText(path, good);
         ASSERT_EQ(::truncate(path.c_str(), kMaxStateFileBytes + 1), 0);
       },
       "unusable: " + path + " is larger than 16777216 bytes"},
      {"malformed", [&] { WriteText(path, good.substr(0, good.size() / 2)); },
       "malformed: " + path + ": malformed state file"},
      {"good", [&] { WriteText(path, good); }, "record: " + good},
      {"unreadable",
       [&] {
         WriteText(path, good);
         ::chmod(path.c_str(), 0);
       },
       "unusable: open " + path + ": permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_non_root && ::geteuid() == 0) continue;  // root reads any file
    std::filesystem::remove_all(path);
    c.make();
    EXPECT_EQ(Described(ReadStateFile(path)), c.read);
  }
}

TEST(StateFileTest, SaveFailures) {
  TempDir dir;
  std::filesystem::create_directory(dir / "a-directory");
  ASSERT_EQ(::mkfifo((dir / "a-fifo").c_str(), 0644), 0);
  backupState too_late = StateWith(1, "2025-03-05");
  too_late.Snapshots.begin()->second.ModTime.Instant = Utc(10000, 1, 1, 0, 0, 0);
  struct Case {
    std::string path;
    backupState state;
    std::string error;
  } cases[] = {
      {dir / "a-directory", StateWith(1, "d"),
       "open " + (dir / "a-directory") + ": is a directory"},
      {dir / "no/such/dir/state.json", StateWith(1, "d"),
       "open " + (dir / "no/such/dir/state.json") + ": no such file or directory"},
      {dir / "a-fifo", StateWith(1, "d"),
       "open " + (dir / "a-fifo") + ": no such device or address"},
      {dir / "year.json", too_late, "mod_time year 10000 outside of range [0,9999]"},
  };
  for (const Case& c : cases) {
    Status s = saveState(c.path, c.state);
    ASSERT_FALSE(s.has_value()) << c.path;
    EXPECT_EQ(s.error().text(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "year.json"));
}

// A link at the state path is never followed: its target is neither read nor written, also
// when it is missing (a save would create it).
TEST(StateFileTest, SymbolicLinksAreNeitherReadNorWritten) {
  TempDir dir;
  const std::string victim = dir / "victim", link = dir / "state.json";
  const std::string dangling = dir / "dangling.json", absent = dir / "absent";
  const std::string alerted = EncodeState(StateWith(2, "2025-03-05")).value();
  WriteText(victim, alerted);  // a whole state, so a followed link would load it
  std::filesystem::create_symlink(victim, link);
  std::filesystem::create_symlink(absent, dangling);

  EXPECT_TRUE(IsFresh(loadState(link)));
  EXPECT_TRUE(IsFresh(loadState(dangling)));
  for (const std::string& path : {link, dangling}) {
    Status s = saveState(path, StateWith(1, "2025-03-06"));
    ASSERT_FALSE(s.has_value()) << path;
    EXPECT_EQ(s.error().text(), "open " + path + ": too many levels of symbolic links");
  }
  EXPECT_EQ(ReadText(victim), alerted);
  EXPECT_FALSE(std::filesystem::exists(absent));
}

// Another process holding the file's lock delays a load or a save by the time-out at most; the
// one that gives up says so and leaves the file as it was.
TEST(StateFileTest, AnotherProcessHoldingTheLockTimesOut) {
  TempDir dir;
  const std::string path = dir / "state.json";
  const backupState stored = StateWith(2, "2025-03-05");
  ASSERT_TRUE(saveState(path, stored).has_value());
  const std::string timed_out = "lock " + path + ": timed out after 200ms";
  const absl::Duration timeout = absl::Milliseconds(200);
  // Generous: the waits must end, not be exact; an unbounded wait would never end.
  const absl::Duration bound = absl::Seconds(10);

  {
    OtherProcessLock exclusive(path, LOCK_EX);
    ASSERT_TRUE(exclusive.locked());
    absl::Time start = absl::Now();
    Result<backupState> loaded = loadState(path, timeout);
    absl::Duration waited = absl::Now() - start;
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), timed_out);
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, bound);

    start = absl::Now();
    Status saved = saveState(path, StateWith(1, "2025-03-06"), timeout);
    waited = absl::Now() - start;
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), timed_out);
    EXPECT_GE(waited, timeout);
    EXPECT_LT(waited, bound);
  }
  {
    // Readers share: a load goes ahead, a save still waits.
    OtherProcessLock shared(path, LOCK_SH);
    ASSERT_TRUE(shared.locked());
    EXPECT_EQ(EncodeState(loadState(path, timeout).value()).value(), EncodeState(stored).value());
    Status saved = saveState(path, StateWith(1, "2025-03-06"), timeout);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), timed_out);
  }
  EXPECT_EQ(ReadText(path), EncodeState(stored).value());

  // Let go in time, the lock is had.
  OtherProcessLock brief(path, LOCK_EX);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    brief.Release();
  });
  EXPECT_TRUE(saveState(path, StateWith(1, "2025-03-06"), absl::Seconds(30)).has_value());
  release.join();
  EXPECT_EQ(ReadText(path), EncodeState(StateWith(1, "2025-03-06")).value());
}

// A state file that is there but cannot be read right now (here: the process is out of
// descriptors) is no fresh day: the load fails, so the run does not check a second time.
TEST(StateFileTest, APassingFailureToReadIsNoFreshRecord) {
  TempDir dir;
  const std::string path = dir / "state.json";
  ASSERT_TRUE(saveState(path, StateWith(2, "2025-03-05")).has_value());
  const std::string out = RunInChild([&]() -> std::string {
    // 0, 1 and 2 are open, so the next descriptor would be 3: one too many.
    const rlimit limit{3, 3};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "SKIP: setrlimit failed";
    Result<backupState> s = loadState(path);
    return s ? std::string("loaded") : s.error().text();
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  EXPECT_EQ(out, "open " + path + ": too many open files");
}

// Root ignores permissions, so a read-only file system stands in for a folder we may not write.
TEST(StateFileTest, ReadOnlyFileSystemStillLoads) {
  TempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  const std::string path = mnt + "/state.json";
  const std::string out = RunWithPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return "SKIP: mount failed";
    if (!saveState(path, StateWith(2, "2025-03-05"))) return "first save failed";
    if (::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "SKIP: remount failed";
    }
    const std::string loaded = LoadedText(path);
    Status s = saveState(path, StateWith(3, "2025-03-05"));
    return (loaded == EncodeState(StateWith(2, "2025-03-05")).value() ? "loaded; " : "lost; ") +
           (s ? std::string("saved") : s.error().text());
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  EXPECT_EQ(out, "loaded; open " + path + ": read-only file system");
}

// A save that does not fit leaves a short file, which then loads as a fresh record.
TEST(StateFileTest, FullDiskFailsTheSaveAndLoadsFresh) {
  TempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  const std::string path = mnt + "/state.json";
  const std::string out = RunWithPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4k") != 0) return "SKIP: mount failed";
    Status s = saveState(path, StateWith(200, "2025-03-05"));  // about 20 KB
    return (s ? std::string("saved") : s.error().text()) + "; " +
           (IsFresh(loadState(path)) ? "fresh" : "not fresh");
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  EXPECT_EQ(out, "write " + path + ": no space left on device; fresh");
}

// A save that does not fit, or is cut off, leaves the record before it whole: the next run
// still knows the day, its verdict and the last total the shrink check compares with.
TEST(StateFileTest, FullDiskKeepsThePreviousRecord) {
  TempDir dir;
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directory(mnt);
  const std::string path = mnt + "/state.json";
  backupState before = StateWith(2, "2025-03-05");
  before.Kept["last_total"] = KeptRecord{{std::string("2025-03-04"), 1000000000}};
  const std::string out = RunWithPrivateMounts([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k") != 0) return "SKIP: mount failed";
    if (!saveState(path, before)) return "first save failed";
    Status s = saveState(path, StateWith(200, "2025-03-06"));  // about 20 KB
    return (s ? std::string("saved") : s.error().text()) + "; " + LoadedText(path) + "; " +
           (std::filesystem::exists(path + ".new") ? "leftover" : "clean");
  });
  if (out.starts_with("SKIP")) GTEST_SKIP() << out;
  EXPECT_EQ(out, "write " + path + ": no space left on device; " + EncodeState(before).value() +
                     "; clean");
}

// A save that replaced the file while a load or another save waited for its lock is seen whole:
// the waiter locks and reads the file now at the path, not the one it opened.
TEST(StateFileTest, AWaiterReadsTheFileThatReplacedTheOneItOpened) {
  TempDir dir;
  const std::string path = dir / "state.json";
  ASSERT_TRUE(saveState(path, StateWith(1, "2025-03-05")).has_value());
  OtherProcessLock exclusive(path, LOCK_EX);
  ASSERT_TRUE(exclusive.locked());
  std::thread replace([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // What another process's save does while it holds the lock.
    WriteText(path + ".other", EncodeState(StateWith(3, "2025-03-06")).value());
    std::filesystem::rename(path + ".other", path);
    exclusive.Release();
  });
  const std::string loaded = LoadedText(path);
  replace.join();
  EXPECT_EQ(loaded, EncodeState(StateWith(3, "2025-03-06")).value());
}

// Overlapping runs (threads) and the companion tool (another process) load while runs save:
// every load must see one whole save, never a cut or a mix.
TEST(StateFileConcurrencyTest, EveryLoadSeesAWholeSave) {
  TempDir dir;
  const std::string path = dir / "state.json";
  std::vector<backupState> variants;
  std::set<std::string> whole;
  for (int n : {1, 40, 200}) {
    variants.push_back(StateWith(n, "2025-03-05"));
    whole.insert(EncodeState(variants.back()).value());
  }
  ASSERT_TRUE(saveState(path, variants[0]).has_value());

  // The other process starts before any thread does.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int bad = 0;
    for (int i = 0; i < 100; ++i) {
      if (!whole.contains(LoadedText(path))) ++bad;
    }
    ::_exit(bad > 100 ? 100 : bad);
  }

  std::atomic<int> bad_loads = 0, failed_saves = 0;
  std::vector<std::thread> threads;
  for (const backupState& v : variants) {
    threads.emplace_back([&, v] {
      for (int i = 0; i < 25; ++i) {
        if (!saveState(path, v)) ++failed_saves;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!whole.contains(LoadedText(path))) ++bad_loads;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad_loads, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "loads in the other process that saw no whole save";
  EXPECT_TRUE(whole.contains(ReadText(path)));
}

class SnapshotTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const absl::TimeZone berlin_ = [] {
    absl::TimeZone z;
    if (!absl::LoadTimeZone("Europe/Berlin", &z)) std::abort();
    return z;
  }();
};

TEST_F(SnapshotTest, TakeSnapshotFollowsLinksSkipsTheUnreadableAndKeepsLocalOffsets) {
  const absl::Time winter = Utc(2025, 3, 5, 1, 14, 7) + absl::Nanoseconds(250'000'000);
  const absl::Time summer = Utc(2025, 7, 1, 0, 0, 0);
  MakeFile(dir_ / "a.sql", 10, winter);
  MakeFile(dir_ / "b.sql", 2048, summer);
  std::filesystem::create_symlink(dir_ / "b.sql", dir_ / "link.sql");
  std::filesystem::create_symlink(dir_ / "gone.sql", dir_ / "dangling.sql");
  const FakeClock clock(Utc(2025, 7, 2, 0, 0, 0), berlin_);

  const Snapshot snap = takeSnapshot({dir_ / "a.sql", dir_ / "dangling.sql", dir_ / "link.sql",
                                      dir_ / "missing.sql", dir_ / "a.sql", dir_ / "b.sql"},
                                     clock);
  backupState s;
  s.Snapshots = snap;
  EXPECT_EQ(EncodeState(s).value(),
            "{\n  \"date\": \"\",\n  \"alerted\": false,\n  \"snapshots\": {\n"
            "    \"" +
                (dir_ / "a.sql") +
                "\": {\n      \"size\": 10,\n"
                "      \"mod_time\": \"2025-03-05T02:14:07.25+01:00\"\n    },\n"
                "    \"" +
                (dir_ / "b.sql") +
                "\": {\n      \"size\": 2048,\n"
                "      \"mod_time\": \"2025-07-01T02:00:00+02:00\"\n    },\n"
                "    \"" +
                (dir_ / "link.sql") +
                "\": {\n      \"size\": 2048,\n"
                "      \"mod_time\": \"2025-07-01T02:00:00+02:00\"\n    }\n"
                "  },\n  \"stable_count\": 0\n}");
}

TEST_F(SnapshotTest, Equality) {
  const absl::Time t = Utc(2025, 3, 5, 1, 0, 0);
  const Snapshot base = {{"/b/a", {10, {t, 3600}}}, {"/b/b", {20, {t, 3600}}}};
  struct Case {
    const char* name;
    Snapshot stored, current;
    bool equal;
  } cases[] = {
      {"both empty", {}, {}, true},
      {"same", base, base, true},
      {"same instants in other offsets",
       base,
       {{"/b/a", {10, {t, 0}}}, {"/b/b", {20, {t, -5 * 3600}}}},
       true},
      {"size differs", base, {{"/b/a", {10, {t, 3600}}}, {"/b/b", {21, {t, 3600}}}}, false},
      {"one nanosecond later",
       base,
       {{"/b/a", {10, {t, 3600}}}, {"/b/b", {20, {t + absl::Nanoseconds(1), 3600}}}},
       false},
      {"other path, same count",
       base,
       {{"/b/a", {10, {t, 3600}}}, {"/b/c", {20, {t, 3600}}}},
       false},
      {"one more",
       base,
       {{"/b/a", {10, {t, 3600}}}, {"/b/b", {20, {t, 3600}}}, {"/b/c", {1, {t, 3600}}}},
       false},
      {"stored empty", {}, base, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshotsEqual(c.stored, c.current), c.equal) << c.name;
  }
}

TEST_F(SnapshotTest, ModifiedTodayInTheLocalZone) {
  // 09:00 in Berlin on 5 March 2025; local midnight is 23:00 UTC on the 4th.
  const FakeClock clock(Utc(2025, 3, 5, 8, 0, 0), berlin_);
  MakeFile(dir_ / "yesterday.sql", 1, Utc(2025, 3, 4, 22, 59, 59) + absl::Nanoseconds(999'999'999));
  MakeFile(dir_ / "midnight.sql", 1, Utc(2025, 3, 4, 23, 0, 0));
  MakeFile(dir_ / "tomorrow.sql", 1, Utc(2025, 3, 5, 23, 0, 0));
  std::filesystem::create_symlink(dir_ / "midnight.sql", dir_ / "link.sql");
  std::filesystem::create_symlink(dir_ / "gone.sql", dir_ / "dangling.sql");
  struct Case {
    std::vector<std::string> files;
    bool modified_today;
  } cases[] = {
      {{}, false},
      {{dir_ / "yesterday.sql", dir_ / "tomorrow.sql", dir_ / "dangling.sql"}, false},
      {{dir_ / "yesterday.sql", dir_ / "midnight.sql"}, true},
      {{dir_ / "dangling.sql", dir_ / "link.sql"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasFilesModifiedToday(c.files, clock), c.modified_today) << c.files.size();
  }
}

}  // namespace
}  // namespace backup_monitor
