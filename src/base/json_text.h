// The one JSON string writer of the system (state file, webhook body, --dump-config), and a
// streaming writer of pretty documents around it. Strings are escaped as Go's encoding/json does
// with HTML escaping on: \" \\ \b \f \n \r \t, other controls as \u00XX, < > & as \u003c \u003e
// \u0026, U+2028 and U+2029 as \u2028 \u2029, and each byte that is not part of well-formed UTF-8
// as \ufffd. Everything else, DEL and non-ASCII included, as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup_monitor {

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// Writes one JSON document as it is produced, with nothing built first: pretty, each member or
// item on a line of its own indented two spaces per level, "key": value, a comma ending every
// line but a container's last, and an empty container as {} or []. No line break follows the
// document. The calls must make a well-formed document (a Key before each value in an object,
// none in an array, every Begin ended); the writer does not check them.
class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view text);
  JsonWriter& Number(int64_t n);
  JsonWriter& Bool(bool b);

  // The document written so far.
  const std::string& text() const { return out_; }

 private:
  // Starts a member or an item on a line of its own, unless a key has just started it.
  void BeginValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  // For each container still open, how many members or items it has so far.
  std::vector<size_t> open_;
  bool after_key_ = false;
};

}  // namespace backup_monitor
