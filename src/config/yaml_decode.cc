#include "config/yaml_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ranges>
#include <unordered_map>

#include "base/utf8.h"
#include "config/yaml_scalar.h"

namespace backup_monitor {
namespace {

// Aliases may make up almost all of a small document's decoded values, but only a shrinking share
// of a large one: this keeps a few kilobytes of anchors from expanding into gigabytes of values.
double AllowedAliasRatio(int64_t decode_count) {
  constexpr int64_t kLow = 400000;
  constexpr int64_t kHigh = 4000000;
  if (decode_count <= kLow) return 0.99;
  if (decode_count >= kHigh) return 0.10;
  return 0.99 -
         0.89 * (static_cast<double>(decode_count - kLow) / static_cast<double>(kHigh - kLow));
}

bool IsMergeKey(const YamlNode* key) {
  return key->kind == YamlNode::Kind::kScalar && key->value == "<<" && key->tag == "!!merge";
}

constexpr std::string_view kWantMap = "map merge requires map or sequence of maps as the value";

// Characters that print nothing or could be mistaken for something else when shown as they are.
bool IsPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r < 0x7f) return true;
  if (r <= 0xa0 || r == 0xad) return false;
  if ((r >= 0x600 && r <= 0x605) || r == 0x61c || r == 0x6dd || r == 0x70f || r == 0x180e ||
      r == 0x1680) {
    return false;
  }
  if ((r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) ||
      (r >= 0x205f && r <= 0x206f) || r == 0x3000) {
    return false;
  }
  if ((r >= 0xd800 && r <= 0xf8ff) || r == 0xfeff || (r >= 0xfff9 && r <= 0xfffb) || r == 0xfffe ||
      r == 0xffff) {
    return false;
  }
  if (r == 0x110bd || r == 0x110cd || (r >= 0x1d173 && r <= 0x1d17a) || r == 0xe0001 ||
      (r >= 0xe0020 && r <= 0xe007f) || r >= 0xf0000) {
    return false;
  }
  return true;
}

}  // namespace

std::string QuoteKey(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const Utf8Char decoded = DecodeUtf8(text.substr(i));
    const size_t width = decoded.length;
    const uint32_t r = decoded.code_point;
    if (width == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintable(r)) {
      out.append(text.substr(i, width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += fmt::format("\\x{:02x}", r);
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", r);
          } else {
            out += fmt::format("\\U{:08x}", r);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
  return out;
}

namespace {

// Longer keys are cut short in a DecodedKey's path: a document may repeat one long key through an
// alias many times over.
constexpr size_t kMaxShownKey = 64;

bool IsPlainKey(std::string_view key) {
  if (key.empty()) return false;
  return std::ranges::all_of(key, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string PathSegment(std::string_view key) {
  if (key.size() <= kMaxShownKey) return IsPlainKey(key) ? std::string(key) : QuoteKey(key);
  std::string quoted = QuoteKey(key.substr(0, kMaxShownKey));
  quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

}  // namespace

// One step further into the document while a value is decoded, when keys are listed.
class YamlDecoder::PathStep {
 public:
  // A record's key.
  PathStep(YamlDecoder* d, std::string_view key) : decoder_(d), size_(d->path_.size()) {
    if (d->keys_ == nullptr) return;
    if (!d->path_.empty()) d->path_.push_back('.');
    name_start_ = d->path_.size();
    d->path_ += PathSegment(key);
  }
  // A list position.
  PathStep(YamlDecoder* d, size_t index) : decoder_(d), size_(d->path_.size()) {
    if (d->keys_ == nullptr) return;
    d->path_ += fmt::format("[{}]", index);
    name_start_ = d->path_.size();
  }
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;
  ~PathStep() { decoder_->path_.resize(size_); }

  // The key as the path shows it; empty for a list position.
  std::string_view Name() const { return std::string_view(decoder_->path_).substr(name_start_); }

 private:
  YamlDecoder* decoder_;
  size_t size_;
  size_t name_start_ = 0;
};

DecodedKey* YamlDecoder::NoteKey(const PathStep& step, int line, bool known,
                                 std::span<const Field> record) {
  if (keys_ == nullptr) return nullptr;
  if (keys_->keys.size() >= DecodedKeys::kMaxListed) {
    ++keys_->unlisted;
    return nullptr;
  }
  DecodedKey& key = keys_->keys.emplace_back();
  key.path = path_;
  key.name = step.Name();
  key.line = line;
  key.known = known;
  if (!known) {
    for (const Field& f : record) key.record_keys.emplace_back(f.key);
  }
  return &key;
}

// Leaves the alias that Enter followed once the value it led to is decoded.
class YamlDecoder::AliasScope {
 public:
  explicit AliasScope(YamlDecoder* d) : decoder_(d) {}
  AliasScope(const AliasScope&) = delete;
  AliasScope& operator=(const AliasScope&) = delete;
  ~AliasScope() {
    if (alias_ != nullptr) {
      --decoder_->alias_depth_;
      decoder_->active_aliases_.erase(alias_);
    }
  }
  void Set(const YamlNode* alias) { alias_ = alias; }

 private:
  YamlDecoder* decoder_;
  const YamlNode* alias_ = nullptr;
};

struct YamlDecoder::Scalar {
  ResolvedScalar resolved;
  // For a !!binary value, the decoded bytes; else the text as written.
  std::string text;
};

void YamlDecoder::Count() {
  ++decode_count_;
  if (alias_depth_ > 0) ++alias_count_;
  if (alias_count_ > 100 && decode_count_ > 1000 &&
      static_cast<double>(alias_count_) / static_cast<double>(decode_count_) >
          AllowedAliasRatio(decode_count_)) {
    SetFatal("document contains excessive aliasing");
  }
}

void YamlDecoder::SetFatal(std::string text) {
  if (!fatal_) fatal_ = std::move(text);
}

void YamlDecoder::AddFault(std::string text) {
  if (faults_.size() < kMaxListedFaults) {
    faults_.push_back(std::move(text));
  } else {
    ++unlisted_faults_;
  }
}

void YamlDecoder::TypeFault(const YamlNode* node, std::string_view type_name) {
  if (faults_.size() >= kMaxListedFaults) {
    ++unlisted_faults_;
    return;
  }
  std::string value;
  if (node->kind == YamlNode::Kind::kScalar) {
    value = node->value.size() > 10 ? " `" + node->value.substr(0, 7) + "...`"
                                    : " `" + node->value + "`";
  }
  AddFault(fmt::format("line {}: cannot unmarshal {}{} into {}", node->line, node->tag, value,
                       type_name));
}

const YamlNode* YamlDecoder::Enter(const YamlNode* node, AliasScope& scope) {
  if (fatal_) return nullptr;
  Count();
  if (fatal_) return nullptr;
  if (node->kind != YamlNode::Kind::kAlias) return node;
  if (active_aliases_.contains(node)) {
    SetFatal("anchor '" + node->value + "' value contains itself");
    return nullptr;
  }
  active_aliases_.insert(node);
  ++alias_depth_;
  scope.Set(node);
  Count();
  if (fatal_) return nullptr;
  // An anchor names a scalar or a collection, never another alias.
  return node->target;
}

bool YamlDecoder::ReadScalar(const YamlNode* node, Scalar* out) {
  if (node->tag == "!!str") {
    out->resolved.tag = "!!str";
    out->resolved.kind = ResolvedScalar::Kind::kText;
    out->text = node->value;
    return true;
  }
  Result<ResolvedScalar> r = ResolveScalar(node->tag, node->value);
  if (!r) {
    SetFatal(r.error().text());
    return false;
  }
  out->resolved = std::move(*r);
  if (out->resolved.tag == "!!binary") {
    if (!DecodeBase64(node->value, &out->text)) {
      SetFatal("!!binary value contains invalid base64 data");
      return false;
    }
  } else {
    out->text = node->value;
  }
  return true;
}

// A scalar where one belongs: a collection is a type fault (a mapping only once its own keys are
// sound), and a scalar that does not read as its tag was reported by ReadScalar.
bool YamlDecoder::ScalarFor(const YamlNode* n, std::string_view type_name, Scalar* out) {
  if (n->kind == YamlNode::Kind::kMapping) {
    if (CheckDuplicateKeys(n)) TypeFault(n, type_name);
    return false;
  }
  if (n->kind == YamlNode::Kind::kSequence) {
    TypeFault(n, type_name);
    return false;
  }
  return ReadScalar(n, out);
}

bool YamlDecoder::Text(const YamlNode* node, std::string* out) {
  AliasScope scope(this);
  const YamlNode* n = Enter(node, scope);
  if (n == nullptr) return false;
  Scalar s;
  if (!ScalarFor(n, "string", &s)) return false;
  if (s.resolved.kind == ResolvedScalar::Kind::kNull) return false;
  *out = std::move(s.text);
  return true;
}

bool YamlDecoder::Int(const YamlNode* node, int64_t* out, std::string_view type_name) {
  AliasScope scope(this);
  const YamlNode* n = Enter(node, scope);
  if (n == nullptr) return false;
  Scalar s;
  if (!ScalarFor(n, type_name, &s)) return false;
  const ResolvedScalar& r = s.resolved;
  switch (r.kind) {
    case ResolvedScalar::Kind::kNull:
      return false;
    case ResolvedScalar::Kind::kInt:
      *out = r.int_value;
      return true;
    case ResolvedScalar::Kind::kFloat: {
      // Cut toward zero; a value outside int64 (infinities and NaN included) does not fit.
      double t = std::trunc(r.float_value);
      if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
        *out = static_cast<int64_t>(t);
        return true;
      }
      break;
    }
    default:
      break;
  }
  TypeFault(n, type_name);
  return false;
}

bool YamlDecoder::Bool(const YamlNode* node, bool* out) {
  AliasScope scope(this);
  const YamlNode* n = Enter(node, scope);
  if (n == nullptr) return false;
  Scalar s;
  if (!ScalarFor(n, "bool", &s)) return false;
  switch (s.resolved.kind) {
    case ResolvedScalar::Kind::kNull:
      return false;
    case ResolvedScalar::Kind::kBool:
      *out = s.resolved.bool_value;
      return true;
    case ResolvedScalar::Kind::kText: {
      static constexpr std::string_view kTrue[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"};
      static constexpr std::string_view kFalse[] = {"n",  "N",   "no",  "No",
                                                    "NO", "off", "Off", "OFF"};
      for (std::string_view t : kTrue) {
        if (s.text == t) {
          *out = true;
          return true;
        }
      }
      for (std::string_view f : kFalse) {
        if (s.text == f) {
          *out = false;
          return true;
        }
      }
      break;
    }
    default:
      break;
  }
  TypeFault(n, "bool");
  return false;
}

bool YamlDecoder::List(const YamlNode* node, std::string_view type_name,
                       const std::function<void()>& reset,
                       const std::function<void(const YamlNode*)>& element) {
  AliasScope scope(this);
  const YamlNode* n = Enter(node, scope);
  if (n == nullptr) return false;
  if (n->kind == YamlNode::Kind::kMapping) {
    if (CheckDuplicateKeys(n)) TypeFault(n, type_name);
    return false;
  }
  if (n->kind == YamlNode::Kind::kScalar) {
    Scalar s;
    if (!ReadScalar(n, &s)) return false;
    if (s.resolved.kind == ResolvedScalar::Kind::kNull) {
      reset();
      return true;
    }
    TypeFault(n, type_name);
    return false;
  }
  reset();
  for (size_t i = 0; i < n->children.size(); ++i) {
    const YamlNode* e = n->children[i];
    PathStep step(this, i);
    if (DecodedKey* listed = NoteKey(step, e->line, true, {})) {
      const YamlNode* value = e->kind == YamlNode::Kind::kAlias ? e->target : e;
      listed->null = value->kind == YamlNode::Kind::kScalar && value->tag == "!!null";
    }
    element(e);
    if (fatal_) return false;
  }
  return true;
}

bool YamlDecoder::Record(const YamlNode* node, std::string_view type_name,
                         std::initializer_list<Field> fields) {
  AliasScope scope(this);
  const YamlNode* n = Enter(node, scope);
  if (n == nullptr) return false;
  if (n->kind == YamlNode::Kind::kSequence) {
    TypeFault(n, type_name);
    return false;
  }
  if (n->kind == YamlNode::Kind::kScalar) {
    Scalar s;
    if (!ReadScalar(n, &s)) return false;
    if (s.resolved.kind != ResolvedScalar::Kind::kNull) TypeFault(n, type_name);
    return false;
  }
  if (!CheckDuplicateKeys(n)) return false;
  DecodeMapping(n, std::span<const Field>(fields.begin(), fields.size()));
  return !fatal_;
}

bool YamlDecoder::CheckDuplicateKeys(const YamlNode* mapping) {
  // A mapping reached through many aliases is checked once; each visit reports its faults again.
  auto [it, inserted] = duplicates_.try_emplace(mapping);
  DuplicateKeys& dup = it->second;
  if (inserted) FindDuplicateKeys(mapping, &dup);
  size_t listed = std::min(dup.items.size(), kMaxListedFaults - faults_.size());
  faults_.insert(faults_.end(), dup.items.begin(),
                 dup.items.begin() + static_cast<std::ptrdiff_t>(listed));
  unlisted_faults_ += dup.total - listed;
  return dup.total == 0;
}

void YamlDecoder::FindDuplicateKeys(const YamlNode* mapping, DuplicateKeys* out) {
  // Keys are the same when both are scalars (an alias stands for its anchor's node) with the same
  // text. Every later occurrence is reported against every earlier one, earlier ones first.
  std::unordered_map<std::string_view, std::vector<size_t>> groups;
  const auto& c = mapping->children;
  size_t pairs = c.size() / 2;
  std::vector<const YamlNode*> key_of(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    const YamlNode* k = c[2 * i];
    if (k->kind == YamlNode::Kind::kAlias) k = k->target;
    key_of[i] = k;
    if (k->kind == YamlNode::Kind::kScalar) groups[k->value].push_back(i);
  }
  for (size_t i = 0; i < pairs; ++i) {
    const YamlNode* k = key_of[i];
    if (k->kind != YamlNode::Kind::kScalar) continue;
    const std::vector<size_t>& group = groups[k->value];
    if (group.size() < 2) continue;
    auto self = std::lower_bound(group.begin(), group.end(), i);
    for (auto later = self + 1; later != group.end(); ++later) {
      if (out->items.size() >= kMaxListedFaults) {
        // Only counted from here: a few thousand repeats of one key make millions of pairs.
        out->total += static_cast<size_t>(group.end() - later);
        break;
      }
      ++out->total;
      out->items.push_back(fmt::format("line {}: mapping key {} already defined at line {}",
                                       c[2 * *later]->line, QuoteKey(k->value), c[2 * i]->line));
    }
  }
}

void YamlDecoder::DecodeMapping(const YamlNode* mapping, std::span<const Field> fields) {
  // Keys already taken, once merging has begun: the mapping's own keys first, then those of each
  // merged mapping in the order met, so that a key met earlier always wins.
  std::optional<std::unordered_set<std::string>> claimed;
  // The record's own keys; only keys read in different ways (an alias, a !!binary text) can meet
  // the same field twice here, and the first one stays.
  std::unordered_set<std::string> own;

  enum class Step { kMergeValue, kMergeElement, kMapping, kLeaveAlias };
  struct Work {
    Step step;
    const YamlNode* node;
  };
  std::vector<Work> work;
  // Alias scopes of merged mappings stay open until everything they merge in turn is done.
  std::vector<std::unique_ptr<AliasScope>> scopes;

  auto decode_keys = [&](const YamlNode* m) {
    const YamlNode* merge = nullptr;
    for (size_t i = 0; i + 1 < m->children.size(); i += 2) {
      const YamlNode* key = m->children[i];
      const YamlNode* value = m->children[i + 1];
      if (IsMergeKey(key)) {
        merge = value;
        continue;
      }
      std::string name;
      if (!Text(key, &name)) {
        if (fatal_) return;
        continue;
      }
      if (claimed) {
        if (!claimed->insert(name).second) continue;
      } else if (!own.insert(name).second) {
        continue;
      }
      const auto field =
          std::ranges::find_if(fields, [&name](const Field& f) { return f.key == name; });
      PathStep step(this, name);
      NoteKey(step, key->line, field != fields.end(), fields);
      if (field != fields.end()) field->decode(value);
      if (fatal_) return;
    }
    if (merge != nullptr) {
      if (!claimed) claimed.emplace(own.begin(), own.end());
      work.push_back({Step::kMergeValue, merge});
    }
  };

  decode_keys(mapping);
  while (!work.empty() && !fatal_) {
    Work w = work.back();
    work.pop_back();
    const YamlNode* n = w.node;
    switch (w.step) {
      case Step::kLeaveAlias:
        scopes.pop_back();
        break;
      case Step::kMergeValue:
        if (n->kind == YamlNode::Kind::kSequence) {
          // Pushed last to first, so that the first merged mapping is taken first.
          for (const YamlNode* element : std::views::reverse(n->children)) {
            work.push_back({Step::kMergeElement, element});
          }
          break;
        }
        [[fallthrough]];
      case Step::kMergeElement: {
        const YamlNode* target = n->kind == YamlNode::Kind::kAlias ? n->target : n;
        if (target->kind != YamlNode::Kind::kMapping) {
          SetFatal(std::string(kWantMap));
          break;
        }
        work.push_back({Step::kMapping, n});
        break;
      }
      case Step::kMapping: {
        scopes.push_back(std::make_unique<AliasScope>(this));
        work.push_back({Step::kLeaveAlias, nullptr});
        const YamlNode* m = Enter(n, *scopes.back());
        if (m == nullptr) break;
        if (CheckDuplicateKeys(m)) decode_keys(m);
        break;
      }
    }
  }
  // A fatal fault can leave scopes open; they close here, newest first.
  while (!scopes.empty()) scopes.pop_back();
}

Status YamlDecoder::Finish() const {
  if (fatal_) return Fail("yaml: " + *fatal_);
  if (faults_.empty()) return {};
  std::string text = "yaml: unmarshal errors:";
  for (const std::string& f : faults_) text.append("\n  ").append(f);
  if (unlisted_faults_ > 0) {
    text.append(fmt::format("\n  ... and {} more", unlisted_faults_));
  }
  return Fail(std::move(text));
}

}  // namespace backup_monitor
