#include "tools/likely_key.h"

#include <algorithm>
#include <vector>

namespace backup_monitor {
namespace {

// Keys longer than this are no slip of a known key, which are all far shorter; the limit bounds
// the work for a long key.
constexpr size_t kMaxCompared = 64;

// Letters in lower case and digits; everything else (separators, quotes, blanks) is dropped.
std::string Folded(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

// The fewest slips that turn `a` into `b`: insertions, deletions, substitutions and swaps of
// neighbours (the optimal string alignment distance).
size_t Slips(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  const size_t m = b.size();
  // Three rows of the table: two back, one back, this one.
  std::vector<size_t> before(m + 1), last(m + 1), row(m + 1);
  for (size_t j = 0; j <= m; ++j) last[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    row[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[m];
}

}  // namespace

std::optional<std::string> LikelyKey(std::string_view unknown,
                                     std::span<const std::string> candidates) {
  const std::string folded = Folded(unknown);
  if (folded.empty() || folded.size() > kMaxCompared) return std::nullopt;
  std::optional<std::string> best;
  size_t best_slips = 0;
  for (const std::string& candidate : candidates) {
    const std::string other = Folded(candidate);
    const size_t allowed = std::max<size_t>(1, std::min(folded.size(), other.size()) / 4);
    const size_t slips = Slips(folded, other);
    if (slips <= allowed && (!best || slips < best_slips)) {
      best = candidate;
      best_slips = slips;
    }
  }
  return best;
}

}  // namespace backup_monitor
