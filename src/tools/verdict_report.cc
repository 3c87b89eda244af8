#include "tools/verdict_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "base/decimal_size.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "monitor/check_table.h"

namespace backup_monitor {
namespace {

// The longest first reason a --nagios line carries, in characters: NRPE before version 3 passes
// on 1 KiB of a plugin's output, its performance data included, and a reason that lists small
// files can run to any length.
constexpr size_t kMaxPluginReason = 200;

// At most `max` characters of `text` (well-formed UTF-8, as OneLine gives it), an ellipsis for
// the rest.
std::string Shorten(const std::string& text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++chars) {
    if (chars == max) return text.substr(0, i) + "\u2026";
    const size_t width = Utf8SequenceLength(std::string_view(text).substr(i));
    i += width == 0 ? 1 : width;
  }
  return text;
}

std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "2026-12-17 02:30:05 +05:30": the moment in the offset it was recorded in, which is the local
// time of the daemon that reached the verdict.
std::string RecordedTime(const ZonedTime& t, bool seconds = true) {
  return absl::FormatTime(seconds ? "%Y-%m-%d %H:%M:%S %Ez" : "%Y-%m-%d %H:%M %Ez", t.Instant,
                          absl::FixedTimeZone(t.OffsetSeconds));
}

// "3d 2h", "2h 5m", "12m", "40s": coarse, as a reader judges an age.
std::string Span(absl::Duration d) {
  const int64_t s = absl::ToInt64Seconds(absl::AbsDuration(d));
  if (s >= 86400) return fmt::format("{}d {}h", s / 86400, s % 86400 / 3600);
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, s % 3600 / 60);
  if (s >= 60) return fmt::format("{}m", s / 60);
  return fmt::format("{}s", s);
}

std::string Ago(absl::Duration age) {
  if (age < absl::ZeroDuration()) return Span(age) + " ahead of this machine's clock";
  return Span(age) + " ago";
}

// "2.0 kB (2048 bytes)", or "512 B" where the two would say the same.
std::string Size(int64_t bytes) {
  if (bytes < 1000) return DecimalSize(bytes);
  return fmt::format("{} ({} bytes)", DecimalSize(bytes), bytes);
}

std::string Today(absl::Time now, absl::TimeZone zone) {
  return absl::FormatCivilTime(absl::ToCivilDay(now, zone));
}

// Whether the daemon has done today's checks: the daily gate's own test.
bool CheckedToday(const backupState& state, const std::string& today) {
  return state.Date == today && state.Alerted;
}

// The deadline hour when it has passed today: from then on a day not yet checked is late.
std::optional<int64_t> PassedDeadline(const Config& cfg, absl::Time now, absl::TimeZone zone) {
  const std::optional<int64_t> deadline = DeadlineHour(cfg.Backup);
  if (!deadline || absl::ToCivilHour(now, zone).hour() < *deadline) return std::nullopt;
  return deadline;
}

// Why there is no verdict to show, after "none ".
std::string NoVerdict(const Config& cfg, const std::optional<backupState>& state) {
  if (cfg.Backup.StateFile.empty()) return "kept: backup.state_file is not set";
  if (!KeepsVerdict(cfg)) return "kept: backup.keep_verdict is off";
  if (!state) return "yet: the state file does not exist yet";
  return fmt::format("yet: no check has reached one since the state file keeps it ({})",
                     fmt::join(VerdictKeepingKeys(cfg), ", "));
}

class Lines {
 public:
  void Add(std::string_view label, std::string_view value) {
    text_ += fmt::format("  {:<16}{}\n", fmt::format("{}:", label), value);
  }
  void Note(std::string_view line) { text_ += fmt::format("{}\n", line); }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

void AddVerdict(Lines& out, const Verdict& v, absl::Time now) {
  out.Add("verdict", fmt::format("{} at {} ({})", v.Passed ? "passed" : "failed",
                                 RecordedTime(v.Time), Ago(now - v.Time.Instant)));
  for (const std::string& reason : v.Reasons) out.Add("reason", OneLine(reason));
  out.Add("files", v.Files == 0 ? std::string("none found")
                                : fmt::format("{} found, {}", v.Files, Size(v.Bytes)));
  for (const CheckEntry* check : CheckTable()) {
    const FigureGroup* group = v.FiguresOf(check->name);
    if (group == nullptr) continue;
    std::vector<std::string> parts;
    for (size_t i = 0; i < check->figures.size() && i < group->values.size(); ++i) {
      parts.push_back(fmt::format("{} {}", group->values[i], check->figures[i].phrase));
    }
    out.Add(check->name, absl::StrJoin(parts, ", "));
  }
  for (const UnreadableFolder& folder : v.UnreadableFolders) {
    out.Add("unreadable", fmt::format("{} ({})", OneLine(folder.path), OneLine(folder.reason)));
  }
}

std::string TodayLine(const Config& cfg, const std::optional<backupState>& state, absl::Time now,
                      absl::TimeZone zone) {
  const std::string today = Today(now, zone);
  if (state && CheckedToday(*state, today)) return today + ", checked";
  std::string line = today + ", not checked yet";
  if (state && state->Date == today && state->StableCount > 0) {
    line += fmt::format(" (files unchanged over {} of {} runs)", state->StableCount,
                        RequiredStableRuns(cfg.Backup));
  }
  if (const std::optional<int64_t> deadline = PassedDeadline(cfg, now, zone)) {
    line += fmt::format(", although the deadline hour {:02d}:00 has passed", *deadline);
  }
  return line;
}

std::string NextRun(const Schedule& schedule, absl::Time now) {
  if (schedule.is_interval()) {
    return fmt::format("every {}, counted from the daemon's start",
                       absl::FormatDuration(schedule.interval()));
  }
  const std::optional<absl::Time> next = schedule.Next(now);
  if (!next) return "none: the schedule matches no date within five years";
  return absl::FormatTime("%Y-%m-%d %H:%M:%S %Ez (%a)", *next, schedule.zone());
}

// Replaces what would end the plugin's text early, in a text whose pieces from outside (names,
// reasons, error texts) are OneLine's already, so that no line break is left: a "|" starts its
// performance data. (OneLine again would escape the backslashes of its escapes.)
std::string PluginText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '|') {
      out += "\\x7c";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

PluginReport Report(PluginState state, std::string_view text, std::string_view perfdata = "") {
  static constexpr std::string_view kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  PluginReport report{
      state, fmt::format("BACKUP {} - {}", kNames[static_cast<int>(state)], PluginText(text))};
  if (!perfdata.empty()) report.line += fmt::format(" | {}", perfdata);
  return report;
}

// 'label'=value[UOM];[warn];[crit];[min]: no critical threshold, since the verdict alone makes
// the state critical, and every figure here counts up from 0 without a maximum (the last field,
// left out).
std::string Perf(std::string_view label, int64_t value, std::string_view unit = "",
                 std::string_view warn = "") {
  return fmt::format("'{}'={}{};{};;0", label, value, unit, warn);
}

std::string Perfdata(const Verdict& v, absl::Duration age) {
  std::vector<std::string> items = {
      Perf("files", v.Files),
      Perf("bytes", v.Bytes, "B"),
      Perf("verdict_age", absl::ToInt64Seconds(age), "s",
           std::to_string(absl::ToInt64Seconds(kStaleVerdictAge))),
  };
  // A check's figures only when it ran: left out rather than 0.
  for (const CheckEntry* check : CheckTable()) {
    const FigureGroup* group = v.FiguresOf(check->name);
    if (group == nullptr) continue;
    for (size_t i = 0; i < check->figures.size() && i < group->values.size(); ++i) {
      const std::string_view label = check->figures[i].perfdata;
      if (!label.empty()) items.push_back(Perf(label, group->values[i]));
    }
  }
  items.push_back(Perf("unreadable_folders", static_cast<int64_t>(v.UnreadableFolders.size())));
  return absl::StrJoin(items, " ");
}

std::string FirstReason(const Verdict& v) {
  if (v.Reasons.empty()) return "no reason recorded";
  std::string first = Shorten(OneLine(v.Reasons.front()), kMaxPluginReason);
  const size_t more = v.Reasons.size() - 1;
  if (more > 0) first += fmt::format(" (and {} more {})", more, more == 1 ? "reason" : "reasons");
  return first;
}

}  // namespace

std::string StatusText(const Config& cfg, const std::optional<backupState>& state,
                       const Schedule& schedule, absl::Time now, absl::TimeZone zone) {
  Lines out;
  out.Note(fmt::format("Backup status of \"{}\" (task \"{}\")", OneLine(cfg.App.Instance),
                       OneLine(cfg.App.Task)));
  const bool has_state_file = !cfg.Backup.StateFile.empty();
  out.Add("state file", has_state_file ? OneLine(cfg.Backup.StateFile) : "none");
  const Verdict* verdict = state && state->LastVerdict ? &*state->LastVerdict : nullptr;
  if (verdict != nullptr) {
    AddVerdict(out, *verdict, now);
  } else {
    out.Add("verdict", "none " + NoVerdict(cfg, state));
  }
  if (has_state_file) {
    const CompleteDay* day = state && state->LastComplete ? &*state->LastComplete : nullptr;
    if (day != nullptr) {
      out.Add("last complete", fmt::format("{}, checked {}, {}", OneLine(day->Date),
                                           RecordedTime(day->Time), Size(day->Bytes)));
    } else if (KeepsVerdict(cfg)) {
      out.Add("last complete", "none yet");
    }
    out.Add("today", TodayLine(cfg, state, now, zone));
  }
  out.Add("next run", NextRun(schedule, now));
  if (!has_state_file) {
    out.Note("To keep the day's verdict, set backup.state_file and backup.keep_verdict: true.");
  } else if (!KeepsVerdict(cfg)) {
    out.Note(verdict != nullptr
                 ? "backup.keep_verdict is off: this verdict is no longer updated, and the "
                   "daemon's next save drops it. Set backup.keep_verdict: true to keep it."
                 : "To keep the day's verdict in the state file, set backup.keep_verdict: "
                   "true.");
  }
  return std::move(out.text());
}

PluginReport NagiosReport(const Config& cfg, const StateReading& reading, absl::Time now,
                          absl::TimeZone zone) {
  const std::string who = cfg.App.Instance.empty() ? "" : OneLine(cfg.App.Instance) + ": ";
  if (cfg.Backup.StateFile.empty() || !KeepsVerdict(cfg)) {
    return Report(PluginState::kUnknown, who + "no verdict " + NoVerdict(cfg, std::nullopt));
  }
  if (!reading) {
    return Report(PluginState::kUnknown,
                  who + "state file unreadable: " + OneLine(reading.error().text()));
  }
  const std::optional<backupState>& state = *reading;
  if (!state || !state->LastVerdict) {
    return Report(PluginState::kUnknown, who + "no verdict " + NoVerdict(cfg, state));
  }
  const Verdict& v = *state->LastVerdict;
  const absl::Duration age = now - v.Time.Instant;
  const std::string today = Today(now, zone);

  std::vector<std::string> late;
  if (const std::optional<int64_t> deadline = PassedDeadline(cfg, now, zone);
      deadline && !CheckedToday(*state, today)) {
    late.push_back(
        fmt::format("today ({}) not checked although the deadline hour {:02d}:00 has "
                    "passed",
                    today, *deadline));
  }
  if (age > kStaleVerdictAge) late.push_back("no verdict for " + Span(age));

  const std::string verdict =
      fmt::format("{} at {}", v.Passed ? "passed" : "failed", RecordedTime(v.Time, false));
  std::string text;
  PluginState result = PluginState::kOk;
  if (!v.Passed) {
    result = PluginState::kCritical;
    text = fmt::format("{}: {}", verdict, FirstReason(v));
    for (const std::string& why : late) text += "; " + why;
  } else if (!late.empty()) {
    result = PluginState::kWarning;
    text = absl::StrJoin(late, "; ") + "; last verdict " + verdict;
  } else {
    text = fmt::format("{}, {}", verdict,
                       v.Files == 0 ? std::string("no files")
                                    : fmt::format("{}, {}", Plural(v.Files, "file", "files"),
                                                  DecimalSize(v.Bytes)));
  }
  if (!v.UnreadableFolders.empty()) {
    text +=
        fmt::format("; {} could not be read",
                    Plural(static_cast<int64_t>(v.UnreadableFolders.size()), "folder", "folders"));
  }
  return Report(result, who + text, Perfdata(v, age));
}

PluginReport NagiosConfigRefused(std::string_view startup_error) {
  return Report(PluginState::kUnknown,
                fmt::format("configuration refused: {}", OneLine(startup_error)));
}

PluginReport NagiosUsageError(std::string_view why) {
  return Report(PluginState::kUnknown, fmt::format("wrong arguments: {}", OneLine(why)));
}

}  // namespace backup_monitor
