#include "content/verify_file.h"

#include <optional>
#include <vector>

#include "content/byte_source.h"
#include "content/cpu_priority.h"
#include "content/dump_scanner.h"
#include "content/fault_text.h"
#include "content/file_source.h"
#include "content/formats.h"
#include "content/head_source.h"
#include "content/io_priority.h"

namespace backup_monitor {
namespace {

// A dump in plain text is judged by its head and its tail: what lies between is not read.
Status CheckPlain(ByteSource& source, DumpScanner& scanner) {
  for (;;) {
    if (scanner.head_known()) {
      if (scanner.DumpKind().empty()) return {};
      if (source.SkipToLast(DumpScanner::kTailBytes + 1)) scanner.Skip();
      break;
    }
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
    scanner.Feed(*block);
  }
  for (;;) {
    auto block = source.Next();
    if (!block) return Fail(block.error());
    if (block->empty()) return {};
    scanner.Feed(*block);
  }
}

// Judges one stream, and what it holds, layer by layer.
class Layers {
 public:
  explicit Layers(DecodeBudget& budget) : budget_(budget) {}

  // Reads `source` as far as its verdict needs, adding the name of each layer recognised to
  // `kinds`, outermost first. A fault is the failure. `claim`: the format the file's name says.
  Status Read(ByteSource& source, int depth, std::vector<std::string>& kinds,
              const std::optional<Claim>& claim = std::nullopt);

 private:
  // A stream inside a stream inside ...: beyond this many layers the innermost is only decoded.
  static constexpr int kMaxDepth = 4;

  // The layer a format's reader reads: its kind is the last of `kinds` when it begins.
  class At final : public Layer {
   public:
    At(Layers& layers, int depth, std::vector<std::string>& kinds)
        : layers_(layers), depth_(depth), kinds_(kinds), index_(kinds.size() - 1) {}

    DecodeBudget& budget() override { return layers_.budget_; }
    std::string& kind() override { return kinds_[index_]; }
    Status ReadInner(ByteSource& inner) override {
      return depth_ < kMaxDepth ? layers_.Read(inner, depth_ + 1, kinds_) : Status{};
    }
    Status ReadMember(ByteSource& member) override {
      std::vector<std::string> member_kinds;
      return depth_ < kMaxDepth ? layers_.Read(member, depth_ + 1, member_kinds) : Status{};
    }

   private:
    Layers& layers_;
    int depth_;
    std::vector<std::string>& kinds_;
    size_t index_;
  };

  DecodeBudget& budget_;
};

Status Layers::Read(ByteSource& source, int depth, std::vector<std::string>& kinds,
                    const std::optional<Claim>& claim) {
  HeadSource head(source);
  auto first = head.Head();
  if (!first) return Fail(first.error());
  if (first->empty()) return {};
  // Held against the claimed format's own bytes, so that a tar archive or a stream of another
  // format named .gz is found out before any reader sees it.
  if (claim && !claim->format->Recognises(*first)) {
    return Fail(content_text::NamedButNot(claim->suffix, claim->format->kind));
  }
  if (const Format* format = Recognise(*first)) {
    kinds.emplace_back(format->kind);
    At layer(*this, depth, kinds);
    return format->read(head, layer);
  }
  // What no record recognises is plain text, perhaps a dump.
  DumpScanner scanner;
  const Status status = CheckPlain(head, scanner);
  const std::string_view dump = scanner.DumpKind();
  if (!dump.empty()) kinds.emplace_back(dump);
  if (!status) return status;
  if (!dump.empty() && !scanner.Completed()) return Fail(content_text::NoCompletionLine(dump));
  return {};
}

ContentVerdict Verify(ByteSource& source, DecodeBudget& budget, const std::optional<Claim>& claim) {
  ContentVerdict verdict;
  std::vector<std::string> kinds;
  const Status status = Layers(budget).Read(source, 0, kinds, claim);
  verdict.bytes_read = source.bytes_read();
  for (const std::string& kind : kinds) {
    if (!verdict.kind.empty()) verdict.kind += ", ";
    verdict.kind += kind;
  }
  if (!budget.refused().empty()) {
    verdict.outcome = ContentVerdict::Outcome::kNotChecked;
    verdict.unchecked = budget.refused();
  } else if (!status) {
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = status.error().text();
  } else if (verdict.bytes_read == 0) {
    // Whatever a backup job meant to write, it is not there.
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = content_text::kEmptyFile;
  } else if (kinds.empty()) {
    verdict.outcome = ContentVerdict::Outcome::kNotChecked;
    verdict.unchecked = kNoFormatItKnows;
  } else {
    verdict.outcome = ContentVerdict::Outcome::kComplete;
  }
  return verdict;
}

}  // namespace

ContentVerdict VerifyFile(const std::string& path, const VerifyLimits& limits,
                          std::atomic<int64_t>* progress) {
  const IdleIoPriority idle;
  const IdleCpuPriority idle_cpu;
  auto source = FileSource::Open(path, progress);
  if (!source) {
    ContentVerdict verdict;
    verdict.outcome = ContentVerdict::Outcome::kFaulty;
    verdict.fault = source.error().text();
    return verdict;
  }
  DecodeBudget budget((*source)->size(), limits.max_ratio, limits.memory_bytes);
  return Verify(**source, budget, ClaimOf(path));
}

ContentVerdict VerifyBytes(std::string_view bytes, size_t block_size, const VerifyLimits& limits,
                           std::string_view name) {
  MemorySource source(bytes, block_size);
  DecodeBudget budget(static_cast<int64_t>(bytes.size()), limits.max_ratio, limits.memory_bytes);
  return Verify(source, budget, ClaimOf(name));
}

}  // namespace backup_monitor
