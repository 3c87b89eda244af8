#include "tools/config_findings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <unordered_map>

#include "config/yaml_decode.h"
#include "find/pattern.h"
#include "notify/channels.h"
#include "schedule/duration.h"
#include "schedule/schedule.h"
#include "tools/likely_key.h"

namespace backup_monitor {
namespace {

// Where each key and list element of the file is written.
class KeyIndex {
 public:
  explicit KeyIndex(const DecodedKeys& keys) : keys_(keys) {
    for (const DecodedKey& k : keys.keys) lines_.try_emplace(k.path, k.line);
  }

  // 0 when the path is not written (or not listed).
  int Line(const std::string& path) const {
    const auto it = lines_.find(path);
    return it == lines_.end() ? 0 : it->second;
  }
  bool Written(const std::string& path) const { return lines_.contains(path); }

  // The paths of the elements of the list at `list` that the decoder keeps, in order: the one at
  // position i is where the decoded list's element i came from.
  std::vector<std::string> KeptElements(const std::string& list) const {
    std::vector<std::string> out;
    const std::string prefix = list + "[";
    for (const DecodedKey& k : keys_.keys) {
      if (k.path.starts_with(prefix) && k.path.ends_with(']') && k.name.empty() && !k.null &&
          k.path.find('.', prefix.size()) == std::string::npos) {
        out.push_back(k.path);
      }
    }
    return out;
  }

 private:
  const DecodedKeys& keys_;
  std::unordered_map<std::string, int> lines_;
};

// A value as findings show it: quoted, with anything that would not print escaped.
std::string Shown(std::string_view value) { return QuoteKey(value); }

// `path` of the element `i` of a decoded list, and its line; "LIST[?]" when the index does not
// know it (more keys than it lists).
std::string ElementPath(const std::vector<std::string>& elements, size_t i,
                        const std::string& list) {
  return i < elements.size() ? elements[i] : fmt::format("{}[?]", list);
}

void UnknownKeys(const DecodedKeys& keys, std::vector<Finding>& out) {
  for (const DecodedKey& k : keys.keys) {
    if (k.known) continue;
    const std::string parent = k.path.substr(0, k.path.size() - k.name.size());
    // A URL written where a key belongs (a webhook's, say) may carry its token: never shown.
    const std::string shown =
        k.name.find("://") == std::string::npos ? k.path : parent + "<a URL, not shown>";
    std::string text = fmt::format("unknown key {}, which the daemon ignores", shown);
    if (std::optional<std::string> meant = LikelyKey(k.name, k.record_keys)) {
      text += fmt::format("; did you mean {}{}?", parent, *meant);
    }
    out.push_back({k.line, std::move(text)});
  }
  if (keys.unlisted > 0) {
    out.push_back({0, fmt::format("{} more keys were not examined", keys.unlisted)});
  }
}

void RateRules(const Config& cfg, const KeyIndex& index, std::vector<Finding>& out) {
  const std::string list = "notify.rate_limits";
  const std::vector<std::string> elements = index.KeptElements(list);
  const auto day = std::chrono::hours(24);
  for (size_t i = 0; i < cfg.Notify.RateLimits.size(); ++i) {
    const RateLimitRule& rule = cfg.Notify.RateLimits[i];
    const std::string path = ElementPath(elements, i, list);
    const std::string period = path + ".period";
    const int line = index.Written(period) ? index.Line(period) : index.Line(path);
    if (!rule.Window) {
      if (rule.Period.empty()) {
        out.push_back(
            {line, fmt::format("{} has no period, so the daemon ignores the rule", path)});
      } else {
        out.push_back(
            {line,
             fmt::format("{} {} is no duration the daemon reads ({}), so it ignores the "
                         "rule; the units are ns, us, ms, s, m and h",
                         period, Shown(rule.Period), ParseDuration(rule.Period).error().text())});
      }
      continue;
    }
    if (*rule.Window > day) {
      out.push_back({line, fmt::format("{} {} is longer than the 24 hours of alerts the daemon "
                                       "remembers, so the rule counts as 24h",
                                       period, Shown(rule.Period))});
    } else if (rule.Window->count() <= 0 && rule.Max > 0) {
      out.push_back(
          {line, fmt::format("{} {} is not positive, so the rule never holds an alert back", period,
                             Shown(rule.Period))});
    }
    if (i < elements.size() && !index.Written(path + ".max")) {
      out.push_back({index.Line(path),
                     fmt::format("{} has no max, so the rule holds back every alert", path)});
    }
  }
}

void ShrinkPercent(const BackupConfig& b, const KeyIndex& index, std::vector<Finding>& out) {
  const int64_t percent = b.MaxShrinkPercent;
  if (percent == 0 || (percent >= 1 && percent <= 100)) return;
  const std::string path = "backup.max_shrink_percent";
  out.push_back({index.Line(path),
                 fmt::format("{} {} is outside 1 to 100, so {}", path, percent,
                             percent > 100 ? "no total can fall that far and the shrink check "
                                             "never alerts"
                                           : "the shrink check is off")});
}

void DeadlineHourRange(const BackupConfig& b, const KeyIndex& index, std::vector<Finding>& out) {
  if (b.DeadlineHour == 0 || (b.DeadlineHour >= 1 && b.DeadlineHour <= 23)) return;
  const std::string path = "backup.deadline_hour";
  out.push_back({index.Line(path),
                 fmt::format("{} {} is outside 1 to 23, so the daemon waits for today's files all "
                             "day",
                             path, b.DeadlineHour)});
}

void GlobPattern(const BackupConfig& b, const KeyIndex& index, std::vector<Finding>& out) {
  const std::string path = "backup.glob_pattern";
  // Without folders nothing is searched anyway; the summary says so.
  if (!index.Written(path) && b.Folders.empty()) return;
  if (!Pattern(b.GlobPattern).MatchesNothing()) return;
  const std::string consequence = "it matches no file name, so every check finds 0 files";
  std::string what;
  if (b.GlobPattern.empty()) {
    what = fmt::format("{} is {}", path, index.Written(path) ? "empty" : "not set");
  } else if (b.GlobPattern.find('/') != std::string::npos) {
    what = fmt::format("{} {} holds a / but is matched against file names only", path,
                       Shown(b.GlobPattern));
  } else {
    what = fmt::format(
        "{} {} is malformed (an unclosed [ set, a set that begins with ] or -, a "
        "range without its upper end, or a \\ at its end)",
        path, Shown(b.GlobPattern));
  }
  out.push_back({index.Line(path), fmt::format("{}: {}", what, consequence)});
}

// The placeholder a brace group of date letters was meant to be, when only its case is wrong.
std::optional<std::string_view> MeantPlaceholder(std::string_view group) {
  std::string lower;
  for (char c : group) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "{yyyy}") return "{YYYY}";
  if (lower == "{mm}") return "{mm}";
  if (lower == "{dd}") return "{dd}";
  return std::nullopt;
}

// Brace groups of date letters that ReplaceDates leaves as written ({MM}, {DD}, {yyyy}, {YY}),
// each once, in order.
std::vector<std::string> UnreplacedPlaceholders(std::string_view text) {
  constexpr size_t kLongest = 10;  // "{YYYYMMDD}"
  std::vector<std::string> out;
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view group = text.substr(open, close - open + 1);
    if (group.size() < 3 || group.size() > kLongest) continue;
    if (group.substr(1, group.size() - 2).find_first_not_of("YyMmDd") != std::string_view::npos) {
      continue;
    }
    if (group == "{YYYY}" || group == "{mm}" || group == "{dd}") continue;
    if (std::ranges::find(out, group) == out.end()) out.emplace_back(group);
  }
  return out;
}

void PlaceholdersIn(const std::string& path, int line, std::string_view value,
                    std::vector<Finding>& out) {
  for (const std::string& group : UnreplacedPlaceholders(value)) {
    std::string text = fmt::format(
        "{} {}: {} stays as written, since the daemon replaces only {{YYYY}}, {{mm}} and {{dd}}, "
        "in that case",
        path, Shown(value), group);
    if (std::optional<std::string_view> meant = MeantPlaceholder(group)) {
      text += fmt::format("; did you mean {}?", *meant);
    }
    out.push_back({line, std::move(text)});
  }
}

void Placeholders(const BackupConfig& b, const KeyIndex& index, std::vector<Finding>& out) {
  const std::string list = "backup.folders";
  const std::vector<std::string> elements = index.KeptElements(list);
  for (size_t i = 0; i < b.Folders.size(); ++i) {
    const std::string path = ElementPath(elements, i, list);
    PlaceholdersIn(path, index.Line(path), b.Folders[i], out);
  }
  const std::string pattern = "backup.glob_pattern";
  PlaceholdersIn(pattern, index.Line(pattern), b.GlobPattern, out);
}

void NeverFires(const Config& cfg, const KeyIndex& index, absl::Time now,
                std::vector<Finding>& out) {
  Result<Schedule> schedule = ParseSchedule(cfg.App.Schedule);
  if (!schedule || schedule->Next(now)) return;
  const std::string path = "app.schedule";
  out.push_back({index.Line(path),
                 fmt::format("{} {} matches no date within five years, so the check never runs",
                             path, Shown(cfg.App.Schedule))});
}

void NoChannel(const Config& cfg, const KeyIndex& index, std::vector<Finding>& out) {
  const EmailConfig& e = cfg.Notify.Email;
  bool any = false;
  for (const Channel& channel : Channels()) {
    if (channel.enabled(cfg)) {
      any = true;
    } else if (channel.label == "e-mail" && (!e.Host.empty() || !e.SenderEmail.empty())) {
      out.push_back({index.Line("notify.email"),
                     fmt::format("notify.email is set, but the daemon sends no e-mail: {}",
                                 channel.off_reason)});
    }
  }
  if (!any) {
    out.push_back({0,
                   "no channel is configured (notify.discordWebhookUrls, notify.email), so "
                   "alerts reach no one"});
  }
}

}  // namespace

std::vector<Finding> FindConfigProblems(const Config& cfg, const DecodedKeys& keys,
                                        absl::Time now) {
  const KeyIndex index(keys);
  std::vector<Finding> out;
  UnknownKeys(keys, out);
  NeverFires(cfg, index, now, out);
  Placeholders(cfg.Backup, index, out);
  GlobPattern(cfg.Backup, index, out);
  DeadlineHourRange(cfg.Backup, index, out);
  ShrinkPercent(cfg.Backup, index, out);
  RateRules(cfg, index, out);
  NoChannel(cfg, index, out);
  std::ranges::stable_sort(out, [](const Finding& a, const Finding& b) {
    // Whole-file findings (line 0) last.
    return (a.line == 0 ? INT_MAX : a.line) < (b.line == 0 ? INT_MAX : b.line);
  });
  return out;
}

std::string FormatFinding(const std::string& config_path, const Finding& finding) {
  if (finding.line == 0) return fmt::format("{}: {}", config_path, finding.text);
  return fmt::format("{}:{}: {}", config_path, finding.line, finding.text);
}

}  // namespace backup_monitor
