// How a trend search walks its window lengths, as one description that the
// searches walk by and the settings check (settings_check.h) checks with.
//
//   const qz::WindowRange r = qz::window_range(qz::kLinearSearch, len_min, len_max, newest_row);
//   for (std::int64_t i = r.first; i <= r.last; ++i) { std::int64_t n = i * r.step; ... }
//
// The step is 4, or 2 with `narrow_step_2` when len_max - len_min is below
// 10; a len_max not above len_min becomes len_min + `max_raise`; windows run
// from len_min rounded down to the step up to len_max rounded down
// (`max_inclusive`) or one step below it. With `shortest_window_first` a
// len_min below one step starts at one step; without, the first window has
// no rows and the search fails.
#pragma once

#include <cstdint>
#include <limits>

namespace qz {

class PriceView;

struct WindowSearch {
  const char* name;  // for messages: "the quadratic trend search"
  int degree;        // 1: straight lines (2 closes at least), 2: parabolas (3)
  bool narrow_step_2 = false;
  bool shortest_window_first = false;
  std::int64_t max_raise = 1;
  bool max_inclusive = false;
};

// The straight-line search of qzstrat_base/linear_search.h, with its two step
// rules. The quadratic search (qzstrat_base/quad_search.h) walks by the one
// each strategy passes in its rules.
inline constexpr WindowSearch kLinearSearch{"the straight-line trend search", 1, false, false, 1, false};
inline constexpr WindowSearch kLinearSearchNarrow{"the straight-line trend search", 1, true, false, 1, false};

// The windows of one search: lengths first * step, (first + 1) * step, ...,
// last * step; none when last is below first.
struct WindowRange {
  std::int64_t step = 4;
  // len_max after the raise and the cap.
  std::int64_t len_max = 0;
  std::int64_t first = 0;
  std::int64_t last = -1;
};

inline constexpr std::int64_t kNoRowCap = std::numeric_limits<std::int64_t>::max();

// The windows `search` tries with the bounds (len_min, len_max). A len_max
// beyond `row_cap` (the rows a window may reach back) is capped to it,
// rounded down to the step; the step is chosen before the cap.
WindowRange window_range(const WindowSearch& search, std::int64_t len_min, std::int64_t len_max,
                         std::int64_t row_cap = kNoRowCap);

// The last window (in steps, at most range.last) of those ending with
// `last_row` whose rows all carry a price in `view`.
std::int64_t longest_priced_window(const PriceView& view, std::int64_t last_row, const WindowRange& range);

}  // namespace qz
