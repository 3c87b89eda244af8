// The YAML node tree of one document, composed from libyaml's events. Only the first document of
// a stream is composed; the documents after it are never parsed. Composition never recurses, so any
// nesting the depth limit lets through is safe; nodes live in one arena, so destroying a deep tree
// does not recurse either.
#pragma once

#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/yaml_error.h"

namespace backup_monitor {

// Collections nested deeper than this (flow brackets, or block indentation levels, counted
// separately) refuse the file.
inline constexpr int kMaxYamlDepth = 10000;

struct YamlNode {
  enum class Kind { kScalar, kSequence, kMapping, kAlias };

  Kind kind = Kind::kScalar;
  // Short form: "!!str", "!!int", "!!seq", "!!map", "!!merge", or an explicit tag as written
  // ("!!binary", "!custom"). A plain scalar without a tag carries the tag its form resolves to.
  std::string tag;
  // Scalar text after quoting and folding; for an alias, the anchor name.
  std::string value;
  // Counted from 1.
  int line = 0;
  // Written without quotes and not as a block scalar.
  bool plain = false;
  // Sequence elements, or mapping keys and values alternating.
  std::vector<const YamlNode*> children;
  // For an alias: the node its anchor named when the alias was read. May be an ancestor.
  const YamlNode* target = nullptr;
};

struct YamlDocument {
  // Null when the stream holds no document at all (empty or comments only).
  const YamlNode* root = nullptr;
  std::deque<YamlNode> arena;
};

// Composes the first document of `bytes`. Fails for a fault in the encoding or the syntax, an
// alias to an unknown anchor, or nesting beyond kMaxYamlDepth.
std::expected<YamlDocument, YamlError> ComposeYaml(std::string_view bytes);

}  // namespace backup_monitor
