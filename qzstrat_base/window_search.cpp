#include "qzstrat_base/window_search.h"

#include <algorithm>

#include "qzstrat_base/floor_div.h"
#include "qzstrat_base/price_view.h"

namespace qz {

WindowRange window_range(const WindowSearch& search, std::int64_t len_min, std::int64_t len_max,
                         std::int64_t row_cap) {
  constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
  WindowRange r;
  // Bounds from a settings file can be any whole number: no step overflows.
  if (len_max <= len_min)
    len_max = len_min > kMaxInt - search.max_raise ? kMaxInt : len_min + search.max_raise;
  std::int64_t diff = 0;
  if (search.narrow_step_2 && !__builtin_sub_overflow(len_max, len_min, &diff) && diff < 10) r.step = 2;
  if (len_max > row_cap) len_max = row_cap - floor_mod(row_cap, r.step);
  r.len_max = len_max;
  r.first = floor_div(len_min, r.step);
  if (search.shortest_window_first) r.first = std::max<std::int64_t>(r.first, 1);
  r.last = floor_div(len_max, r.step) - (search.max_inclusive ? 0 : 1);
  return r;
}

std::int64_t longest_priced_window(const PriceView& view, std::int64_t last_row, const WindowRange& range) {
  // Mostly every row of the longest window has a price.
  if (view.has_window(last_row, range.last * range.step)) return range.last;
  return std::min(range.last, floor_div(view.priced_rows_to(last_row), range.step));
}

}  // namespace qz
