// The check table's entries, in the order in which the checks run and their reasons appear. A new
// check is its include and one line here.
#include "monitor/check_content.h"
#include "monitor/check_count.h"
#include "monitor/check_shrink.h"
#include "monitor/check_size.h"
#include "monitor/check_table.h"

namespace backup_monitor {

std::span<const CheckEntry* const> CheckTable() {
  static constexpr const CheckEntry* kChecks[] = {
      &kCountCheck,
      &kSizeCheck,
      &kContentCheck,
      &kShrinkCheck,
  };
  return kChecks;
}

}  // namespace backup_monitor
