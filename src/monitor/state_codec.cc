// The state file's text: written by hand, because its bytes are fixed (member order, two-blank
// indentation, no final line break, our own string escaping); read through nlohmann's SAX parser
// straight into the record, so no document tree is built and nesting is bounded.
#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "base/json_text.h"
#include "monitor/check_table.h"
#include "monitor/state.h"

namespace backup_monitor {
namespace {

constexpr int kMaxOffsetMinutes = 24 * 60 - 1;  // what "+hh:mm" can say

// RFC 3339 with nanoseconds trimmed of trailing zeros, in the offset the value carries. An
// offset with seconds (local mean time of old dates) cannot be written; the value is then shown
// in its offset cut to whole minutes, which still names the same instant.
Status AppendTime(std::string& out, const ZonedTime& t) {
  int offset_minutes = t.OffsetSeconds / 60;
  if (std::abs(offset_minutes) > kMaxOffsetMinutes) offset_minutes = 0;
  const absl::TimeZone zone = absl::FixedTimeZone(offset_minutes * 60);
  const absl::TimeZone::CivilInfo info = zone.At(t.Instant);
  const absl::CivilSecond cs = info.cs;
  if (cs.year() < 0 || cs.year() > 9999) {
    return Fail(fmt::format("mod_time year {} outside of range [0,9999]", cs.year()));
  }
  out += fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", cs.year(), cs.month(), cs.day(),
                     cs.hour(), cs.minute(), cs.second());
  const int64_t nanos = absl::ToInt64Nanoseconds(info.subsecond);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    const int m = std::abs(offset_minutes);
    out += fmt::format("{}{:02d}:{:02d}", offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  return {};
}

// A time as the state file writes it, or the error of a year it cannot write.
Result<std::string> TimeText(const ZonedTime& t) {
  std::string text;
  if (Status s = AppendTime(text, t); !s) return Fail(s.error());
  return text;
}

void WriteVerdict(JsonWriter& w, const Verdict& v, const std::string& time) {
  w.Key("verdict").BeginObject();
  w.Key("time").String(time);
  w.Key("passed").Bool(v.Passed);
  w.Key("reasons").BeginArray();
  for (const std::string& reason : v.Reasons) w.String(reason);
  w.EndArray();
  w.Key("files").Number(v.Files);
  w.Key("bytes").Number(v.Bytes);
  for (const CheckEntry* check : CheckTable()) {
    const FigureGroup* group = v.FiguresOf(check->name);
    if (group == nullptr) continue;
    w.Key(check->name).BeginObject();
    for (size_t i = 0; i < check->figures.size() && i < group->values.size(); ++i) {
      w.Key(check->figures[i].name).Number(group->values[i]);
    }
    w.EndObject();
  }
  w.Key("unreadable_folders").BeginArray();
  for (const UnreadableFolder& folder : v.UnreadableFolders) {
    w.BeginObject().Key("path").String(folder.path).Key("reason").String(folder.reason);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// Reads `n` decimal digits at `pos`; -1 if any of them is not a digit.
int Digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm), every field in its range, the day within its
// month. As RFC 3339 allows, "T" and "Z" may be written in lower case and the fraction may have
// any number of digits (one at least); digits beyond the ninth are below a nanosecond and cut
// off, so a file written by another tool with finer times still reads.
bool ParseTime(std::string_view s, ZonedTime& out) {
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return false;
  }
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':') {
    return false;
  }
  const absl::CivilDay civil_day(year, month, day);
  if (civil_day.month() != month || civil_day.day() != day) return false;  // 31 April, 29 Feb

  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return false;
    for (; n < 9; ++n) nanos *= 10;
  }
  if (pos >= s.size()) return false;
  int offset_seconds = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int oh = Digits(s, pos + 1, 2), om = Digits(s, pos + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || s[pos + 3] != ':') return false;
    offset_seconds = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != s.size()) return false;
  const absl::CivilSecond cs(year, month, day, hour, minute, second);
  out.Instant = absl::FromCivil(cs, absl::FixedTimeZone(offset_seconds)) + absl::Nanoseconds(nanos);
  out.OffsetSeconds = offset_seconds;
  return true;
}

// Builds the record from the parser's events as they come. Each value is checked against the
// member it belongs to; anything of the wrong type stops the parse. Members we do not know are
// skipped whole. As in the format's origin, a null leaves a field as it is, a null "snapshots"
// empties the map, a null snapshot entry is an entry of size 0 and the zero time, and a key given
// twice takes its last value.
class StateReader {
 public:
  using json = nlohmann::json;
  explicit StateReader(backupState& state) : state_(state) {}

  bool null() {
    switch (Slot()) {
      case kSnapshots:
        state_.Snapshots.clear();
        return true;
      case kEntry:
        state_.Snapshots[key_] = fileSnapshot{};
        return true;
      case kKept:
        state_.Kept.erase(key_);
        return true;
      case kVerdict:
        state_.LastVerdict.reset();
        return true;
      case kComplete:
        state_.LastComplete.reset();
        return true;
      case kRoot:
        return false;
      default:
        return true;  // leaves the field as it is
    }
  }
  bool boolean(bool v) {
    switch (Slot()) {
      case kAlerted:
        state_.Alerted = v;
        return true;
      case kPassed:
        verdict_->Passed = v;
        return true;
      case kIgnored:
        return true;
      default:
        return false;
    }
  }
  bool number_integer(json::number_integer_t v) { return Integer(v); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return Integer(static_cast<int64_t>(v));
  }
  bool number_float(json::number_float_t, const json::string_t&) { return Slot() == kIgnored; }
  bool string(json::string_t& v) {
    switch (Slot()) {
      case kDate:
        state_.Date = v;
        return true;
      case kModTime:
        return ParseTime(v, entry_->ModTime);
      case kKeptMember:
        return SetKept(KeptMember::Type::kString, KeptValue(v));
      case kVerdictTime:
        return ParseTime(v, verdict_->Time);
      case kReason:
        verdict_->Reasons.push_back(v);
        return true;
      case kFolderPath:
        verdict_->UnreadableFolders.back().path = v;
        return true;
      case kFolderReason:
        verdict_->UnreadableFolders.back().reason = v;
        return true;
      case kCompleteDate:
        complete_->Date = v;
        return true;
      case kCompleteTime:
        return ParseTime(v, complete_->Time);
      case kIgnored:
        return true;
      default:
        return false;
    }
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(size_t) {
    if (frames_.size() >= kMaxDepth) return false;
    switch (Slot()) {
      case kRoot:
        frames_.push_back(kTopFrame);
        return true;
      case kSnapshots:
        frames_.push_back(kSnapshotsFrame);
        return true;
      case kEntry:
        entry_ = &(state_.Snapshots[key_] = fileSnapshot{});
        frames_.push_back(kEntryFrame);
        return true;
      case kKept:
        StartKept();
        frames_.push_back(kKeptFrame);
        return true;
      case kVerdict:
        verdict_ = &state_.LastVerdict.emplace();
        frames_.push_back(kVerdictFrame);
        return true;
      case kFigures:
        StartFigures();
        frames_.push_back(kFiguresFrame);
        return true;
      case kFolder:
        verdict_->UnreadableFolders.emplace_back();
        frames_.push_back(kFolderFrame);
        return true;
      case kComplete:
        complete_ = &state_.LastComplete.emplace();
        frames_.push_back(kCompleteFrame);
        return true;
      case kIgnored:
        frames_.push_back(kSkippedFrame);
        return true;
      default:
        return false;
    }
  }
  bool start_array(size_t) {
    if (frames_.size() >= kMaxDepth) return false;
    switch (Slot()) {
      case kReasons:
        verdict_->Reasons.clear();
        frames_.push_back(kReasonsFrame);
        return true;
      case kFolders:
        verdict_->UnreadableFolders.clear();
        frames_.push_back(kFoldersFrame);
        return true;
      case kIgnored:
        frames_.push_back(kSkippedFrame);
        return true;
      default:
        return false;
    }
  }
  bool end_object() { return Pop(); }
  bool end_array() { return Pop(); }
  bool key(json::string_t& k) {
    key_ = k;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Nesting of a state file is 4; anything deeper than this is not one.
  static constexpr size_t kMaxDepth = 64;
  enum Frame {
    kTopFrame,
    kSnapshotsFrame,
    kEntryFrame,
    kKeptFrame,
    kVerdictFrame,
    kReasonsFrame,
    kFiguresFrame,
    kFoldersFrame,
    kFolderFrame,
    kCompleteFrame,
    kSkippedFrame
  };
  enum ValueSlot {
    kRoot,
    kDate,
    kAlerted,
    kSnapshots,
    kStableCount,
    kEntry,
    kSize,
    kModTime,
    kKept,
    kKeptMember,
    kVerdict,
    kVerdictTime,
    kPassed,
    kReasons,
    kReason,
    kFiles,
    kBytes,
    kFigures,
    kFigure,
    kFolders,
    kFolder,
    kFolderPath,
    kFolderReason,
    kComplete,
    kCompleteDate,
    kCompleteTime,
    kCompleteBytes,
    kIgnored
  };

  // The members each object of a state file has, by key; a key not listed is skipped whole.
  struct Member {
    Frame frame;
    std::string_view key;
    ValueSlot slot;
  };
  static constexpr Member kMembers[] = {
      {kTopFrame, "date", kDate},
      {kTopFrame, "alerted", kAlerted},
      {kTopFrame, "snapshots", kSnapshots},
      {kTopFrame, "stable_count", kStableCount},
      {kTopFrame, "verdict", kVerdict},
      {kTopFrame, "last_complete", kComplete},
      {kEntryFrame, "size", kSize},
      {kEntryFrame, "mod_time", kModTime},
      {kVerdictFrame, "time", kVerdictTime},
      {kVerdictFrame, "passed", kPassed},
      {kVerdictFrame, "reasons", kReasons},
      {kVerdictFrame, "files", kFiles},
      {kVerdictFrame, "bytes", kBytes},
      {kVerdictFrame, "unreadable_folders", kFolders},
      {kFolderFrame, "path", kFolderPath},
      {kFolderFrame, "reason", kFolderReason},
      {kCompleteFrame, "date", kCompleteDate},
      {kCompleteFrame, "time", kCompleteTime},
      {kCompleteFrame, "bytes", kCompleteBytes},
  };

  // What the next value is for.
  ValueSlot Slot() const {
    if (frames_.empty()) return kRoot;
    switch (frames_.back()) {
      case kSnapshotsFrame:
        return kEntry;  // keyed by path
      case kReasonsFrame:
        return kReason;  // an array's items
      case kFoldersFrame:
        return kFolder;
      case kSkippedFrame:
        return kIgnored;
      default:
        break;
    }
    for (const Member& m : kMembers) {
      if (m.frame == frames_.back() && m.key == key_) return m.slot;
    }
    // The members the check table adds: what a check keeps, and a check's figures in the verdict.
    switch (frames_.back()) {
      case kTopFrame:
        return FindKeeper(key_) != nullptr ? kKept : kIgnored;
      case kKeptFrame:
        return KeptIndex() ? kKeptMember : kIgnored;
      case kVerdictFrame: {
        const CheckEntry* check = FindCheck(key_);
        return check != nullptr && !check->figures.empty() ? kFigures : kIgnored;
      }
      case kFiguresFrame:
        return FigureIndex() ? kFigure : kIgnored;
      default:
        return kIgnored;
    }
  }
  std::optional<size_t> KeptIndex() const {
    for (size_t i = 0; i < keeper_->kept_members.size(); ++i) {
      if (keeper_->kept_members[i].name == key_) return i;
    }
    return std::nullopt;
  }
  std::optional<size_t> FigureIndex() const {
    for (size_t i = 0; i < figures_check_->figures.size(); ++i) {
      if (figures_check_->figures[i].name == key_) return i;
    }
    return std::nullopt;
  }
  // A kept record starts with each member's empty value; a member left out keeps it.
  void StartKept() {
    keeper_ = FindKeeper(key_);
    KeptRecord& record = state_.Kept[key_];
    record.values.clear();
    for (const KeptMember& member : keeper_->kept_members) {
      if (member.type == KeptMember::Type::kString) {
        record.values.emplace_back(std::string());
      } else {
        record.values.emplace_back(int64_t{0});
      }
    }
    kept_ = &record;
  }
  bool SetKept(KeptMember::Type type, KeptValue value) {
    const std::optional<size_t> i = KeptIndex();
    if (!i || keeper_->kept_members[*i].type != type) return false;
    kept_->values[*i] = std::move(value);
    return true;
  }
  bool SetFigure(int64_t value) {
    const std::optional<size_t> i = FigureIndex();
    if (!i) return false;
    figures_->values[*i] = value;
    return true;
  }
  // A check's figures start at 0; given twice, the last one counts.
  void StartFigures() {
    figures_check_ = FindCheck(key_);
    FigureGroup* group = nullptr;
    for (FigureGroup& g : verdict_->Figures) {
      if (g.check == key_) group = &g;
    }
    if (group == nullptr) group = &verdict_->Figures.emplace_back(FigureGroup{key_, {}});
    group->values.assign(figures_check_->figures.size(), 0);
    figures_ = group;
  }
  bool Integer(int64_t v) {
    switch (Slot()) {
      case kStableCount:
        state_.StableCount = v;
        return true;
      case kSize:
        entry_->Size = v;
        return true;
      case kKeptMember:
        return SetKept(KeptMember::Type::kInteger, KeptValue(v));
      case kFiles:
        verdict_->Files = v;
        return true;
      case kBytes:
        verdict_->Bytes = v;
        return true;
      case kFigure:
        return SetFigure(v);
      case kCompleteBytes:
        complete_->Bytes = v;
        return true;
      case kIgnored:
        return true;
      default:
        return false;
    }
  }
  bool Pop() {
    if (frames_.empty()) return false;
    frames_.pop_back();
    return true;
  }

  backupState& state_;
  std::vector<Frame> frames_;
  std::string key_;
  fileSnapshot* entry_ = nullptr;              // the entry being read; map nodes do not move
  const CheckEntry* keeper_ = nullptr;         // the check whose kept record is being read
  KeptRecord* kept_ = nullptr;                 // that record
  Verdict* verdict_ = nullptr;                 // "verdict" while it is being read
  const CheckEntry* figures_check_ = nullptr;  // the check whose figures are being read
  FigureGroup* figures_ = nullptr;             // those figures
  CompleteDay* complete_ = nullptr;            // "last_complete"
};

}  // namespace

absl::Time ZonedTime::ZeroInstant() {
  static const absl::Time zero = absl::FromCivil(absl::CivilSecond(1, 1, 1), absl::UTCTimeZone());
  return zero;
}

// The members of the optional checks and reports, after the others and each only when the record
// has it, so that without them the file's bytes are those of the members before them alone. (Its
// own function: clang-tidy 16's optional-access analysis crashes on a function that also has a
// structured binding.)
namespace {

Status WriteOptionalMembers(JsonWriter& w, const backupState& state) {
  for (const CheckEntry* check : CheckTable()) {
    if (check->kept_key.empty()) continue;
    const auto kept = state.Kept.find(check->kept_key);
    if (kept == state.Kept.end()) continue;
    w.Key(check->kept_key).BeginObject();
    const std::vector<KeptValue>& values = kept->second.values;
    for (size_t i = 0; i < check->kept_members.size() && i < values.size(); ++i) {
      w.Key(check->kept_members[i].name);
      if (const auto* text = std::get_if<std::string>(&values[i])) {
        w.String(*text);
      } else {
        w.Number(std::get<int64_t>(values[i]));
      }
    }
    w.EndObject();
  }
  if (const std::optional<Verdict>& verdict = state.LastVerdict) {
    Result<std::string> time = TimeText(verdict->Time);
    if (!time) return Fail(time.error());
    WriteVerdict(w, *verdict, *time);
  }
  if (const std::optional<CompleteDay>& day = state.LastComplete) {
    Result<std::string> time = TimeText(day->Time);
    if (!time) return Fail(time.error());
    w.Key("last_complete").BeginObject();
    w.Key("date").String(day->Date);
    w.Key("time").String(*time);
    w.Key("bytes").Number(day->Bytes);
    w.EndObject();
  }
  return {};
}

}  // namespace

Result<std::string> EncodeState(const backupState& state) {
  JsonWriter w;
  w.BeginObject();
  w.Key("date").String(state.Date);
  w.Key("alerted").Bool(state.Alerted);
  w.Key("snapshots").BeginObject();
  for (const auto& [path, snap] : state.Snapshots) {
    Result<std::string> mod_time = TimeText(snap.ModTime);
    if (!mod_time) return Fail(mod_time.error());
    w.Key(path).BeginObject();
    w.Key("size").Number(snap.Size);
    w.Key("mod_time").String(*mod_time);
    w.EndObject();
  }
  w.EndObject();
  w.Key("stable_count").Number(state.StableCount);
  if (Status s = WriteOptionalMembers(w, state); !s) return Fail(s.error());
  w.EndObject();
  return w.text();
}

Result<backupState> DecodeState(std::string_view bytes) {
  backupState state;
  StateReader reader(state);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return Fail("malformed state file");
  return state;
}

}  // namespace backup_monitor
