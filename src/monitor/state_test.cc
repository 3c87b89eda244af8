#include "monitor/state.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/fake_clock.h"
#include "monitor/test_files.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::ReadText;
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

bool IsFresh(const backupState& s) {
  return s.Date.empty() && !s.Alerted && s.Snapshots.empty() && s.StableCount == 0;
}

TEST(StateFileTest, SaveThenLoadGivesTheSameFile) {
  TempDir dir;
  const std::string path = dir / "state.json";
  const backupState state = StateWith(3, "2025-03-05");
  ASSERT_TRUE(saveState(path, state).has_value());
  const std::string written = ReadText(path);
  EXPECT_EQ(written, encodeState(state).value());
  EXPECT_EQ(encodeState(loadState(path)).value(), written);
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
  EXPECT_EQ(ReadText(kept), encodeState(StateWith(1, "2025-03-05")).value());
}

TEST(StateFileTest, UnusableFilesLoadFresh) {
  TempDir dir;
  const std::string good = encodeState(StateWith(2, "2025-03-05")).value();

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
    const std::string loaded = encodeState(loadState(path)).value();
    Status s = saveState(path, StateWith(3, "2025-03-05"));
    return (loaded == encodeState(StateWith(2, "2025-03-05")).value() ? "loaded; " : "lost; ") +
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

// Overlapping runs (threads) and the companion tool (another process) load while runs save:
// every load must see one whole save, never a cut or a mix.
TEST(StateFileConcurrencyTest, EveryLoadSeesAWholeSave) {
  TempDir dir;
  const std::string path = dir / "state.json";
  std::vector<backupState> variants;
  std::set<std::string> whole;
  for (int n : {1, 40, 200}) {
    variants.push_back(StateWith(n, "2025-03-05"));
    whole.insert(encodeState(variants.back()).value());
  }
  ASSERT_TRUE(saveState(path, variants[0]).has_value());

  // The other process starts before any thread does.
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int bad = 0;
    for (int i = 0; i < 100; ++i) {
      if (!whole.contains(encodeState(loadState(path)).value())) ++bad;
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
        if (!whole.contains(encodeState(loadState(path)).value())) ++bad_loads;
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
  EXPECT_EQ(encodeState(s).value(),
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
