#include "config/yaml_node.h"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "config/yaml_scalar.h"

namespace backup_monitor {
namespace {

// libyaml decodes and checks the encoding of whatever one read hands it before it scans any of
// it. Handing it 512 bytes at a time keeps the reported fault close to the first one in the file:
// a bad character wins over an earlier syntax fault only within the same 512-byte stretch.
constexpr size_t kReadChunk = 512;

struct ChunkSource {
  std::string_view bytes;
  size_t pos = 0;
};

int ReadChunk(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* source = static_cast<ChunkSource*>(data);
  size_t n = std::min({size, kReadChunk, source->bytes.size() - source->pos});
  std::copy_n(source->bytes.data() + source->pos, n, buffer);
  source->pos += n;
  *size_read = n;
  return 1;
}

struct ParserDeleter {
  void operator()(yaml_parser_t* p) const {
    yaml_parser_delete(p);
    delete p;
  }
};
using ParserPtr = std::unique_ptr<yaml_parser_t, ParserDeleter>;

// A parser reading `source`, which must outlive it. Null when libyaml cannot allocate.
ParserPtr NewParser(ChunkSource* source) {
  auto* raw = new yaml_parser_t;
  if (!yaml_parser_initialize(raw)) {
    delete raw;
    return nullptr;
  }
  ParserPtr parser(raw);
  yaml_parser_set_input(parser.get(), ReadChunk, source);
  return parser;
}

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { Clear(); }
  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }
  void Clear() {
    if (filled_) yaml_event_delete(&event_);
    filled_ = false;
  }
  void MarkFilled() { filled_ = true; }

 private:
  yaml_event_t event_{};
  bool filled_ = false;
};

class Token {
 public:
  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { Clear(); }
  yaml_token_t* get() { return &token_; }
  const yaml_token_t& operator*() const { return token_; }
  void Clear() {
    if (filled_) yaml_token_delete(&token_);
    filled_ = false;
  }
  void MarkFilled() { filled_ = true; }

 private:
  yaml_token_t token_{};
  bool filled_ = false;
};

// The problem when libyaml names none, or gives an event the composer does not expect.
constexpr std::string_view kUnknownProblem = "unknown problem parsing YAML content";

// libyaml's fault. Marks count lines from 0; the line named is the construct's start (else where
// the fault was found), one more for a fault found while splitting into tokens, and none when that
// number is 0.
YamlError SyntaxError(const yaml_parser_t& parser) {
  size_t line = parser.context_mark.line != 0 ? parser.context_mark.line : parser.problem_mark.line;
  if (line != 0 && parser.error == YAML_SCANNER_ERROR) ++line;
  const bool named = parser.problem != nullptr && parser.problem[0] != '\0';
  return YamlError{line, std::string(named ? std::string_view(parser.problem) : kUnknownProblem)};
}

struct DepthFault {
  size_t index;  // where the collection that goes too deep starts
  size_t line;   // counted from 0
};

// Finds the first collection nested deeper than kMaxYamlDepth, counting flow levels and block
// indentation levels as the scanner opens them. libyaml has no such limit; without it a file of
// nested brackets would make every later stage work through arbitrarily deep trees. Stops at the
// first scanner fault, which the parse that follows reports itself.
std::optional<DepthFault> FindDepthFault(std::string_view bytes) {
  ChunkSource source{bytes};
  ParserPtr parser = NewParser(&source);
  if (!parser) return std::nullopt;
  int flow = 0;
  int block = 0;
  for (;;) {
    Token token;
    if (!yaml_parser_scan(parser.get(), token.get())) return std::nullopt;
    token.MarkFilled();
    const yaml_token_t& t = *token;
    switch (t.type) {
      case YAML_FLOW_SEQUENCE_START_TOKEN:
      case YAML_FLOW_MAPPING_START_TOKEN:
        if (++flow > kMaxYamlDepth) return DepthFault{t.start_mark.index, t.start_mark.line};
        break;
      case YAML_FLOW_SEQUENCE_END_TOKEN:
      case YAML_FLOW_MAPPING_END_TOKEN:
        if (flow > 0) --flow;
        break;
      case YAML_BLOCK_SEQUENCE_START_TOKEN:
      case YAML_BLOCK_MAPPING_START_TOKEN:
        if (++block > kMaxYamlDepth) return DepthFault{t.start_mark.index, t.start_mark.line};
        break;
      case YAML_BLOCK_END_TOKEN:
        if (block > 0) --block;
        break;
      case YAML_STREAM_END_TOKEN:
        return std::nullopt;
      default:
        break;
    }
  }
}

YamlError DepthError(const DepthFault& fault) {
  return YamlError{fault.line != 0 ? fault.line + 1 : 0,
                   "exceeded max depth of " + std::to_string(kMaxYamlDepth)};
}

std::string_view Chars(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

class Composer {
 public:
  explicit Composer(std::string_view bytes) : source_{bytes} {}

  std::expected<YamlDocument, YamlError> Run() {
    depth_fault_ = FindDepthFault(source_.bytes);
    parser_ = NewParser(&source_);
    if (!parser_) return Fault(0, kUnknownProblem);

    Event event;
    if (auto st = Next(event); !st) return Fault(st.error());  // stream start
    event.Clear();
    if (auto st = Next(event); !st) return Fault(st.error());
    if ((*event).type == YAML_STREAM_END_EVENT) return std::move(doc_);
    event.Clear();  // document start

    // The document's one node; collections stay open on `open` until their end event.
    std::vector<YamlNode*> open;
    bool have_root = false;
    while (!have_root || !open.empty()) {
      if (auto st = Next(event); !st) return Fault(st.error());
      const yaml_event_t& e = *event;
      switch (e.type) {
        case YAML_SCALAR_EVENT: {
          YamlNode* n = Add(e, YamlNode::Kind::kScalar, open, &have_root);
          n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
          n->plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
          std::string_view tag = Chars(e.data.scalar.tag);
          if (!tag.empty() && tag != "!") {
            n->tag = ShortTag(tag);
          } else if (n->plain) {
            n->tag = PlainScalarTag(n->value);
          } else {
            n->tag = "!!str";
          }
          Anchor(e.data.scalar.anchor, n);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          bool seq = e.type == YAML_SEQUENCE_START_EVENT;
          YamlNode* n =
              Add(e, seq ? YamlNode::Kind::kSequence : YamlNode::Kind::kMapping, open, &have_root);
          std::string_view tag = Chars(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag);
          n->tag = (!tag.empty() && tag != "!") ? ShortTag(tag) : (seq ? "!!seq" : "!!map");
          Anchor(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor, n);
          open.push_back(n);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          open.pop_back();
          break;
        case YAML_ALIAS_EVENT: {
          std::string name(Chars(e.data.alias.anchor));
          auto it = anchors_.find(name);
          if (it == anchors_.end()) return Fault(0, "unknown anchor '" + name + "' referenced");
          YamlNode* n = Add(e, YamlNode::Kind::kAlias, open, &have_root);
          n->value = std::move(name);
          n->target = it->second;
          break;
        }
        default:
          return Fault(0, kUnknownProblem);
      }
      event.Clear();
    }
    // The document end; whatever follows it is never read.
    if (auto st = Next(event); !st) return Fault(st.error());
    return std::move(doc_);
  }

 private:
  static std::unexpected<YamlError> Fault(YamlError fault) {
    return std::unexpected<YamlError>(std::move(fault));
  }
  static std::unexpected<YamlError> Fault(size_t line, std::string_view problem) {
    return Fault(YamlError{line, std::string(problem)});
  }

  std::expected<void, YamlError> Next(Event& event) {
    if (!yaml_parser_parse(parser_.get(), event.get())) {
      if (depth_fault_ && parser_->problem_mark.index >= depth_fault_->index) {
        return Fault(DepthError(*depth_fault_));
      }
      return Fault(SyntaxError(*parser_));
    }
    event.MarkFilled();
    if (depth_fault_ && (*event).end_mark.index > depth_fault_->index) {
      return Fault(DepthError(*depth_fault_));
    }
    return {};
  }

  YamlNode* Add(const yaml_event_t& e, YamlNode::Kind kind, std::vector<YamlNode*>& open,
                bool* have_root) {
    YamlNode& n = doc_.arena.emplace_back();
    n.kind = kind;
    n.line = static_cast<int>(std::min<size_t>(e.start_mark.line, 0x7ffffffe)) + 1;
    if (open.empty()) {
      doc_.root = &n;
      *have_root = true;
    } else {
      open.back()->children.push_back(&n);
    }
    return &n;
  }

  // A later anchor of the same name replaces the earlier one for the aliases that follow it.
  void Anchor(const yaml_char_t* anchor, const YamlNode* n) {
    if (anchor != nullptr) anchors_[std::string(Chars(anchor))] = n;
  }

  ChunkSource source_;
  ParserPtr parser_;
  std::optional<DepthFault> depth_fault_;
  YamlDocument doc_;
  std::unordered_map<std::string, const YamlNode*> anchors_;
};

}  // namespace

std::expected<YamlDocument, YamlError> ComposeYaml(std::string_view bytes) {
  return Composer(bytes).Run();
}

}  // namespace backup_monitor
