// The trend searches of one backtester run, counted for the floor program
// (floor.cpp), which repeats their arithmetic. Preloaded into the run, this
// library stands in for qz::quad_window_search and qz::linear_trend_search
// (libqzstrat_base's), passes every call on to them and notes what the search
// fitted: its first window's length, the step and the number of windows (the
// search's own count of fits, its counters' cache_new). At the process's end
// it writes one line per kind of search to the file QZ_FIT_CENSUS names:
//   quad|lin <first window> <step> <windows> <searches>
//
//   export QZ_FIT_CENSUS=census.txt
//   LD_PRELOAD=build/qzbacktest/libqzbacktest_fit_census.so build/qzbacktest/qzbacktest -c bench.ini -nof
//
// Run the backtester on one thread: the counters sum the fits of every thread.
// A search fits its windows on one pass over the longest, so it sums
// first + (windows - 1) * step rows.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "qzstrat_base/linear_search.h"
#include "qzstrat_base/quad_search.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/window_search.h"

namespace {

class Census {
 public:
  void note(bool quad, const qz::WindowRange& range, std::int64_t windows) {
    if (windows <= 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    ++searches_[{quad, range.first * range.step, range.step, windows}];
  }
  ~Census() {
    const char* file = std::getenv("QZ_FIT_CENSUS");
    if (file == nullptr) return;
    std::FILE* out = std::fopen(file, "w");
    if (out == nullptr) {
      std::perror(file);
      return;
    }
    for (const auto& [key, count] : searches_) {
      const auto& [quad, first, step, windows] = key;
      std::fprintf(out, "%s %lld %lld %lld %lld\n", quad ? "quad" : "lin", static_cast<long long>(first),
                   static_cast<long long>(step), static_cast<long long>(windows),
                   static_cast<long long>(count));
    }
    std::fclose(out);
  }

 private:
  std::mutex mutex_;
  std::map<std::tuple<bool, std::int64_t, std::int64_t, std::int64_t>, std::int64_t> searches_;
};

Census& census() {
  static Census c;
  return c;
}

// The definition this library's `self` stands in for: the next one of the
// same symbol in the process's search order.
template <class Fn>
Fn next_definition(Fn self) {
  Dl_info info{};
  void* next = nullptr;
  if (dladdr(reinterpret_cast<void*>(self), &info) != 0 && info.dli_sname != nullptr)
    next = dlsym(RTLD_NEXT, info.dli_sname);
  if (next == nullptr) {
    std::fprintf(stderr, "fit census: no search to stand in for\n");
    std::abort();
  }
  return reinterpret_cast<Fn>(next);
}

}  // namespace

namespace qz {

TrendQuad quad_window_search(const QZPair& onepair, CoinCache* coincache, std::int64_t len_min,
                             std::int64_t len_max, const QuadSearchRules& rules) {
  static const auto search = next_definition(&quad_window_search);
  const std::int64_t before = rules.counters.stats().first;
  const TrendQuad best = search(onepair, coincache, len_min, len_max, rules);
  // The first window and the step do not depend on the rows there are.
  census().note(true, window_range(rules.windows, len_min, len_max), rules.counters.stats().first - before);
  return best;
}

TrendLin linear_trend_search(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                             std::int64_t len_min, std::int64_t len_max, const LinearSearchRules& rules) {
  static const auto search = next_definition(&linear_trend_search);
  const std::int64_t before = rules.counters.stats().first;
  const TrendLin best = search(onepair, qzconfig, coincache, len_min, len_max, rules);
  if (len_min == -1) len_min = setting_int(qzconfig, "len_min");
  if (len_max == -1) len_max = setting_int(qzconfig, "len_max");
  census().note(false,
                window_range(rules.narrow_step_2 ? kLinearSearchNarrow : kLinearSearch, len_min, len_max),
                rules.counters.stats().first - before);
  return best;
}

}  // namespace qz
