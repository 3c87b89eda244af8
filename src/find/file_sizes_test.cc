#include "find/file_sizes.h"

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "base/testing/test_files.h"

namespace backup_monitor {
namespace {

using testing::MakeFile;
using testing::TempDir;

TEST(MetricsFilesTest, StatSkipsFilesThatAreGone) {
  TempDir dir;
  MakeFile(dir / "a.sql", 100, absl::Now());
  MakeFile(dir / "b.sql", 40, absl::Now());
  const FileFigures f = StatFiles({dir / "a.sql", dir / "gone.sql", dir / "b.sql"});
  EXPECT_EQ(f.found, 3);
  EXPECT_EQ(f.total_bytes, 140);
  EXPECT_EQ(f.smallest_bytes, 40);
  EXPECT_EQ(StatFiles({dir / "gone.sql"}).smallest_bytes, std::nullopt);
}

}  // namespace
}  // namespace backup_monitor
