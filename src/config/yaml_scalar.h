// How a scalar's text is read: the classes of plain scalars (null, bool, int, float, timestamp,
// text) and what an explicit tag makes of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace backup_monitor {

struct ResolvedScalar {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kTimestamp, kText };

  // The short tag the text resolved to ("!!int", "!!str", or a tag the reader does not know,
  // returned as given).
  std::string tag;
  Kind kind = Kind::kText;
  bool bool_value = false;
  int64_t int_value = 0;
  // Only integers above the largest int64 are kUint.
  uint64_t uint_value = 0;
  double float_value = 0;
};

// Reads `text` under the short tag `tag` ("" for a plain scalar without a tag). A tag the text
// does not fit fails with "cannot decode !!str `abc` as a !!int" (without the "yaml: " prefix).
Result<ResolvedScalar> ResolveScalar(std::string_view tag, std::string_view text);

// The tag a plain scalar without an explicit tag carries.
std::string PlainScalarTag(std::string_view text);

// "tag:yaml.org,2002:int" -> "!!int"; any other tag unchanged.
std::string ShortTag(std::string_view tag);

// Standard base64 with padding; line breaks are ignored. False on any other fault.
bool DecodeBase64(std::string_view text, std::string* out);

}  // namespace backup_monitor
