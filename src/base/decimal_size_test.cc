#include "base/decimal_size.h"

#include <gtest/gtest.h>

namespace backup_monitor {
namespace {

TEST(DecimalSizeTest, OneDecimalInTheLargestUnitThatKeepsItBelow1000) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {4'500'000'000, "4.5 GB"},
      {999'949, "999.9 kB"},
      {999'960, "1.0 MB"},  // would round to "1000.0 kB"
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace backup_monitor
