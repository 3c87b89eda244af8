// The next activation of a schedule.
//
// The search walks over absolute instants, reading each as civil time in the schedule's zone.
// When a field does not match, it jumps to the start of the next civil month, day, hour or minute
// that can match, instead of testing minute after minute. A jump never passes the zone's next
// offset change: after it the same civil times come again (clocks put back) or never come
// (clocks put forward), and only stopping there makes the search see a repeated local time at
// both occurrences and a skipped one at none.
#include <bit>

#include "absl/time/civil_time.h"
#include "schedule/schedule.h"

namespace backup_monitor {
namespace {

// The smallest allowed value from `from` up to `max`, or -1.
int NextAllowed(uint64_t bits, int from, int max) {
  if (from > max) return -1;
  const uint64_t candidates = bits >> from;
  if (candidates == 0) return -1;
  const int value = from + std::countr_zero(candidates);
  return value <= max ? value : -1;
}

int DaysInMonth(absl::civil_year_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

// Walks instants forward, never past the zone's next offset change.
class InstantWalker {
 public:
  InstantWalker(const absl::TimeZone& zone, absl::Time start) : zone_(zone), t_(start) {}

  absl::Time now() const { return t_; }

  // Moves to where civil time `target` (later than the civil time now) begins, or to the next
  // offset change if that comes first.
  void JumpTo(absl::CivilSecond target) {
    const absl::TimeZone::TimeInfo info = zone_.At(target);
    absl::Time next = info.pre;
    if (info.kind == absl::TimeZone::TimeInfo::SKIPPED) {
      // The target does not exist that day; the first civil time after it begins at the change.
      next = info.trans;
    } else if (info.kind == absl::TimeZone::TimeInfo::REPEATED && info.pre <= t_) {
      next = info.post;
    }
    if (auto change = NextChange(); change && *change < next) next = *change;
    // A zone whose data moves civil time oddly must still not stall the search.
    t_ = next > t_ ? next : t_ + absl::Seconds(1);
  }

 private:
  std::optional<absl::Time> NextChange() {
    if (!change_known_ || (change_ && *change_ <= t_)) {
      absl::TimeZone::CivilTransition transition;
      if (zone_.NextTransition(t_, &transition)) {
        change_ = zone_.At(transition.to).trans;
      } else {
        change_.reset();
      }
      change_known_ = true;
    }
    return change_;
  }

  const absl::TimeZone& zone_;
  absl::Time t_;
  bool change_known_ = false;
  std::optional<absl::Time> change_;
};

}  // namespace

bool Schedule::DayMatches(int day, absl::Weekday weekday) const {
  // absl numbers weekdays from Monday = 0; the schedule from Sunday = 0.
  const int dow = (static_cast<int>(weekday) + 1) % 7;
  const bool dom_match = (days_of_month_ >> day) & 1;
  const bool dow_match = (days_of_week_ >> dow) & 1;
  if (day_of_month_star_ || day_of_week_star_) return dom_match && dow_match;
  return dom_match || dow_match;
}

std::optional<absl::Time> Schedule::Next(absl::Time after) const {
  if (after == absl::InfiniteFuture() || after == absl::InfinitePast()) return std::nullopt;
  if (is_interval()) {
    const absl::Time whole_second = absl::FromUnixSeconds(absl::ToUnixSeconds(after));
    return whole_second + interval_;
  }
  return NextCalendar(after);
}

std::optional<absl::Time> Schedule::NextCalendar(absl::Time after) const {
  // A field that allows nothing (a list of commas alone) can never match: answer at once what
  // five years of searching would.
  const bool no_day = day_of_month_star_ || day_of_week_star_
                          ? days_of_month_ == 0 || days_of_week_ == 0
                          : days_of_month_ == 0 && days_of_week_ == 0;
  if (minutes_ == 0 || hours_ == 0 || months_ == 0 || no_day) return std::nullopt;
  const absl::Time start = absl::FromUnixSeconds(absl::ToUnixSeconds(after)) + absl::Seconds(1);
  const absl::civil_year_t last_year = absl::ToCivilYear(start, zone_).year() + 5;
  InstantWalker walker(zone_, start);
  while (true) {
    const absl::CivilSecond cs = absl::ToCivilSecond(walker.now(), zone_);
    if (cs.year() > last_year) return std::nullopt;

    const int month = NextAllowed(months_, cs.month(), 12);
    if (month != cs.month()) {
      walker.JumpTo(month < 0 ? absl::CivilSecond(absl::CivilYear(cs) + 1)
                              : absl::CivilSecond(cs.year(), month, 1));
      continue;
    }

    if (!DayMatches(cs.day(), absl::GetWeekday(cs))) {
      // Find the next matching day of this month by arithmetic alone; the zone is only asked
      // once a day is found.
      const int last_day = DaysInMonth(cs.year(), cs.month());
      const absl::CivilDay today(cs);
      int day = cs.day() + 1;
      while (day <= last_day && !DayMatches(day, absl::GetWeekday(today + (day - cs.day())))) {
        ++day;
      }
      walker.JumpTo(day <= last_day ? absl::CivilSecond(cs.year(), cs.month(), day)
                                    : absl::CivilSecond(absl::CivilMonth(cs) + 1));
      continue;
    }

    const int hour = NextAllowed(hours_, cs.hour(), 23);
    if (hour != cs.hour()) {
      walker.JumpTo(hour < 0 ? absl::CivilSecond(absl::CivilDay(cs) + 1)
                             : absl::CivilSecond(cs.year(), cs.month(), cs.day(), hour));
      continue;
    }

    // A match needs second 0 as well, so a minute already under way is passed over.
    const int minute = NextAllowed(minutes_, cs.minute() + (cs.second() != 0 ? 1 : 0), 59);
    if (minute == cs.minute() && cs.second() == 0) return walker.now();
    walker.JumpTo(minute < 0
                      ? absl::CivilSecond(absl::CivilHour(cs) + 1)
                      : absl::CivilSecond(cs.year(), cs.month(), cs.day(), cs.hour(), minute));
  }
}

}  // namespace backup_monitor
