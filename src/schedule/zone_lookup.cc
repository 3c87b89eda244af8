#include "schedule/zone_lookup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace backup_monitor {
namespace {

// Zone database names are made of these characters only. Anything else cannot name a zone, and
// refusing it up front keeps the zone loader away from its own extensions (a "file:" prefix that
// reads any path, fixed-offset names) that are no zone names.
bool IsZoneNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-' || c == '+' || c == '.';
}

// The database file must be a regular file: a device or a pipe placed there would otherwise be
// opened and read by the loader.
bool IsZoneFile(std::string_view name) {
  const char* dir = std::getenv("TZDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/usr/share/zoneinfo";
  path.append("/").append(name);
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<absl::TimeZone> LookupZone(std::string_view name, absl::TimeZone local) {
  if (name.empty() || name == "UTC") return absl::UTCTimeZone();
  if (name == "Local") return local;
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return Fail("time: invalid location name");
  }
  bool plain = true;
  for (char c : name) plain = plain && IsZoneNameChar(c);
  absl::TimeZone zone;
  if (!plain || !IsZoneFile(name) ||
      !absl::LoadTimeZone(absl::string_view(name.data(), name.size()), &zone)) {
    return Fail("unknown time zone " + std::string(name));
  }
  return zone;
}

}  // namespace backup_monitor
