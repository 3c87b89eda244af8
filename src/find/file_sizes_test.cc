#include "find/file_sizes.h"

#include <gtest/gtest.h>

#include "absl/time/time.h"
#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::TempDir;

TEST(MetricsFilesTest, StatSkipsFilesThatAreGone) {
  TempDir dir;
  const absl::Time newest = absl::FromUnixSeconds(1741140847) + absl::Nanoseconds(250'000'000);
  MakeFile(dir / "a.sql", 100, newest - absl::Hours(1));
  MakeFile(dir / "b.sql", 200, newest);
  MakeFile(dir / "c.sql", 40, newest - absl::Hours(2));
  const FileFigures f = StatFiles({dir / "a.sql", dir / "gone.sql", dir / "b.sql", dir / "c.sql"});
  EXPECT_EQ(f.found, 4);
  EXPECT_EQ(f.total_bytes, 340);
  EXPECT_EQ(f.smallest_bytes, 40);
  EXPECT_EQ(f.newest_modified, newest);
  const FileFigures gone = StatFiles({dir / "gone.sql"});
  EXPECT_EQ(gone.smallest_bytes, std::nullopt);
  EXPECT_EQ(gone.newest_modified, std::nullopt);
}

}  // namespace
}  // namespace backup_monitor
