// Typed decoding of a composed YAML document into a record: texts, whole numbers, booleans,
// lists and nested records, with aliases, merge keys and duplicate-key checks. Type faults and
// duplicate keys are collected so that one load reports all of them; any other fault ends the
// decoding at once and is the only one reported.
//
// Recursion follows the shape of the target record only: merge chains are walked with an explicit
// stack, and an alias is followed one step at a time, so no document can drive the decoder deeper
// than the record is.
//
// A record names its fields, so that a key none of them has is known to be skipped: a caller that
// asks (ListKeysIn) learns every key met, where it is written, and which ones were skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "config/decoded_keys.h"
#include "config/yaml_node.h"

namespace backup_monitor {

class YamlDecoder {
 public:
  // One field of a record: its key, and what decodes the key's value into it.
  struct Field {
    std::string_view key;
    std::function<void(const YamlNode* value)> decode;
  };

  // Each returns true when it stored a value. A null leaves the target unchanged (a list is
  // emptied). After a fatal fault every call returns false at once.
  bool Text(const YamlNode* node, std::string* out);
  // `type_name` names the target in a type fault: "int" or "int64".
  bool Int(const YamlNode* node, int64_t* out, std::string_view type_name);
  bool Bool(const YamlNode* node, bool* out);
  // A sequence: `reset`, then `element` for each element in order. A null: `reset`.
  bool List(const YamlNode* node, std::string_view type_name, const std::function<void()>& reset,
            const std::function<void(const YamlNode*)>& element);
  // A mapping: each key in order, then the mappings it merges. A key that no field has is skipped.
  bool Record(const YamlNode* node, std::string_view type_name,
              std::initializer_list<Field> fields);

  // The document node itself counts as one decoded value.
  void CountDocument() { Count(); }

  // Lists each key and list element met from now on in `out` (not owned); the decoding itself is
  // the same with or without.
  void ListKeysIn(DecodedKeys* out) { keys_ = out; }

  // OK, or the fatal fault, or "yaml: unmarshal errors:" with every collected fault.
  Status Finish() const;

  // At most this many faults are listed; the rest are counted in a last line.
  static constexpr size_t kMaxListedFaults = 10000;

 private:
  class AliasScope;
  struct Scalar;

  void Count();
  void SetFatal(std::string text);
  void AddFault(std::string text);
  void TypeFault(const YamlNode* node, std::string_view type_name);
  // Follows an alias (counting both steps); null after a fatal fault.
  const YamlNode* Enter(const YamlNode* node, AliasScope& scope);
  bool ReadScalar(const YamlNode* node, Scalar* out);
  bool ScalarFor(const YamlNode* n, std::string_view type_name, Scalar* out);
  struct DuplicateKeys {
    std::vector<std::string> items;  // the first kMaxListedFaults
    size_t total = 0;
  };
  // Reports every repeated key of `mapping`; false when there was one.
  bool CheckDuplicateKeys(const YamlNode* mapping);
  static void FindDuplicateKeys(const YamlNode* mapping, DuplicateKeys* out);
  void DecodeMapping(const YamlNode* mapping, std::span<const Field> fields);
  class PathStep;
  // The entry made, or null when keys are not listed or no more are.
  DecodedKey* NoteKey(const PathStep& step, int line, bool known, std::span<const Field> record);

  std::optional<std::string> fatal_;
  std::vector<std::string> faults_;
  size_t unlisted_faults_ = 0;
  int64_t decode_count_ = 0;
  int64_t alias_count_ = 0;
  int alias_depth_ = 0;
  std::unordered_set<const YamlNode*> active_aliases_;
  std::unordered_map<const YamlNode*, DuplicateKeys> duplicates_;
  // Only while keys are listed: where the decoding is, as DecodedKey::path shows it.
  DecodedKeys* keys_ = nullptr;
  std::string path_;
};

// A key as fault messages show it: in double quotes, with backslash escapes for quotes,
// backslashes, control characters, bytes that are not UTF-8 and characters that print nothing.
std::string QuoteKey(std::string_view text);

}  // namespace backup_monitor
