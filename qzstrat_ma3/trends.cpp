// The strategy's trend refreshes: linear trends of every pair with the range
// averages of the range coins, and quadratic trends for the best-pairs text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/range_sum.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_ma3/trend_search.h"

namespace qz {

// Fits a long and a short line for every pair, stores both in `pairdata` and returns the mean
// trend and r2 over the range coins. The fitting happens only when the candle time has changed
// since the last run; otherwise the averages are rebuilt from the stored trends.
// `strat_setrangecoins()` must have been called before.
RangeTrends TradeMA3Strategy::calc_trends_lin(PairDict& pairdict) {
  const CommonSettings& cs = common_settings();
  if (dbg_module >= 3)
    print(pyfmt("\nDBG  calc_trends_lin(): startup (pairdict with {} elements)", pairdict.size()));
  const std::int64_t len_min = cs.len_min.as_int(config);
  const std::int64_t len_max = cs.len_max.as_int(config);
  const std::int64_t len_short_min = cs.len_short_min.as_int(config);
  const std::int64_t len_short_max = cs.len_short_max.as_int(config);

  RangeSum sum_long, sum_short;
  if (!rangecoins)
    throw std::logic_error("calc_trends_lin(): no range coins; strat_setrangecoins() must be called first");
  const std::string coins = to_upper(*rangecoins);
  // Has to come before the next line, which dereferences the first element.
  if (pairdict.empty()) throw std::invalid_argument("calc_trends_lin(): the pair map is empty");
  // The first pair's newest time stands for the whole map when deciding whether to fit again.
  const std::int64_t ts_now = pairdict.begin()->second.getlastprices().time;
  // Membership is a test of text containment, not of the listed names.
  auto is_rangecoin = [&](const std::string& name) { return coins.find(name) != std::string::npos; };

  if (ts_now != last_trendcheck_lin) {
    for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
      const std::string& name = it->first;
      const QZPair& onepair = it->second;
      // Long and short searches share this cache. Its window entries are keyed by start time and
      // length, so a window that lies in both ranges need not be fitted twice.
      CoinCache* paircache = pair_cache(*this, name);
      const TrendLin lin_long = ma3::checktrend_lin(onepair, config, paircache, len_min, len_max);
      if (is_rangecoin(name)) sum_long.add(lin_long);
      const TrendLin lin_short =
          ma3::checktrend_lin(onepair, config, paircache, len_short_min, len_short_max);
      if (is_rangecoin(name)) sum_short.add(lin_short);
      StratPairData& data = pairdata[name];
      data.trend_l = lin_long;
      data.trend_s = lin_short;
    }
    // Set only after the whole loop, so if a search throws, the next call fits every pair again
    // instead of averaging half-updated trends.
    last_trendcheck_lin = ts_now;
  } else {
    for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
      const std::string& name = it->first;
      if (!is_rangecoin(name)) continue;
      // Uses `find` because indexing would create an empty entry for a pair that was never fitted;
      // such a pair is reported and left out of the averages.
      auto data = pairdata.find(name);
      if (data == pairdata.end()) {
        print(pyfmt("   {} - no pairdata found!", name));
        continue;
      }
      if (data->second.trend_l) sum_long.add(*data->second.trend_l);
      if (data->second.trend_s) sum_short.add(*data->second.trend_s);
    }
  }
  return RangeTrends{sum_long.mean_trend(), sum_long.mean_r2(), sum_short.mean_trend(), sum_short.mean_r2()};
}

// Not a plain query: when the candle time has changed it also replaces the stored trends of all
// pairs.
RangeTrends TradeMA3Strategy::calc_rangetrends(PairDict& pairdict) {
  if (dbg_module >= 3)
    print(pyfmt("\nDBG  calc_rangetrends(): startup (pairdict with {} elements)", pairdict.size()));
  return calc_trends_lin(pairdict);
}

// Runs two quadratic searches per pair, long and short, and stores both results. There is no
// candle-time check as in the linear refresh, so repeated calls save work only through the pair
// cache.
void TradeMA3Strategy::calc_trends_quad(PairDict& pairdict) {
  const CommonSettings& cs = common_settings();
  std::int64_t len_short_min = cs.len_short_min.as_int(config);
  std::int64_t len_short_max = cs.len_short_max.as_int(config);
  // The bounds are repaired in order, each step relying on the one before. Short bounds 30 and 30
  // become 30 and 31; a long minimum of 20 is below 31 and becomes 32; a long maximum of 32 then
  // becomes 33.
  if (len_short_max <= len_short_min) len_short_max = len_short_min + 1;
  std::int64_t len_min = cs.len_min.as_int(config);
  std::int64_t len_max = cs.len_max.as_int(config);
  if (len_min < len_short_max) len_min = len_short_max + 1;
  if (len_max <= len_min) len_max = len_min + 1;
  // Halved and rounded down (floor, like a right shift, also below zero).
  auto half = [](std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  // Halving comes last because the long minimum is measured against the full short maximum. Short
  // settings of 40 and 80 search windows from 20 to 40, while the long range starts no lower than
  // 80.
  len_short_min = half(len_short_min);
  len_short_max = half(len_short_max);

  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const std::string& name = it->first;
    const QZPair& onepair = it->second;
    CoinCache* paircache = pair_cache(*this, name);
    const TrendQuad q_long = ma3::checktrend_quad(onepair, config, paircache, len_min, len_max);
    StratPairData& data = pairdata[name];
    data.trend_q = q_long;
    data.trend_qs = ma3::checktrend_quad(onepair, config, paircache, len_short_min, len_short_max);
    if (dbg_module >= 2 && onepair.getamount() > 0.0) {
      print(pyfmt("  - owning {0:7.4f} {1:s}: trend {2:4.2f}, len {3:d}, r2 {4:5.3f} (allowed: {5:b})",
                  onepair.getamount(), name, q_long.trend, q_long.len, q_long.r2, onepair.allowbuy));
    }
  }
}

}  // namespace qz
