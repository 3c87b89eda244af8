// Moments and zones for the schedule tests, written as text so that each case reads as a
// calendar would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "absl/time/time.h"

namespace backup_monitor {

// An RFC 3339 time with its offset, for example "2025-03-30T01:59:59+01:00".
inline absl::Time At(const std::string& rfc3339) {
  absl::Time t;
  std::string err;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) << rfc3339 << ": " << err;
  return t;
}

// A zone of the system's database, for example "Europe/Berlin".
inline absl::TimeZone Zone(const std::string& name) {
  absl::TimeZone zone;
  EXPECT_TRUE(absl::LoadTimeZone(name, &zone)) << name;
  return zone;
}

}  // namespace backup_monitor
