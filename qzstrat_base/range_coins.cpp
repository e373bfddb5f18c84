#include "qzstrat_base/range_coins.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/range_sum.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

namespace {

// The mean one-candle change of the counted coins' USDT prices, relative to
// the newest price.
struct IndexFeed {
  double idx_change = 0.0;
  std::int64_t no_coins = 0;
  double ts_now = 0.0;
  bool found = false;

  void add(const QZPair& onepair) {
    const PriceDiff d = onepair.getpricediff(1);
    ts_now = d.time;
    found = true;
    // A missing candle on either side is no price: no change to count.
    const double previous = d.price_usdt - d.diff_usdt;
    if (!(d.price_usdt > 0.0) || !(previous > 0.0)) return;
    idx_change += d.diff_usdt / d.price_usdt;
    ++no_coins;
  }
};

}  // namespace

RangeTrends calc_rangecoin_trends(TradeAbstractStrategy& strat, PairDict& pairdict,
                                  const RangeCoinPass& pass) {
  if (strat.dbg_module >= 3)
    print(pyfmt("\nDBG  calc_rangetrends(): startup (pairdict with {} elements)", pairdict.size()));

  const CommonSettings& cs = strat.common_settings();
  const StratConfig& config = strat.config;
  const std::int64_t len_min_range = cs.len_min.as_int(config);
  const std::int64_t len_max_range = cs.len_max.as_int(config);
  const std::int64_t len_short_min_range = cs.len_short_min.as_int(config);
  const std::int64_t len_short_max_range = cs.len_short_max.as_int(config);
  const double trend_short_min_r2 = cs.trend_short_min_r2.as_float(config);
  const double trend_short_drop_limit = cs.trend_short_drop_limit.as_float(config);
  if (!strat.rangecoins)
    throw std::logic_error("calc_rangetrends(): no range coins; strat_setrangecoins() must be called first");

  RangeSum sum_long;
  RangeSum sum_short;
  IndexFeed feed;

  // Single blanks separate the names, so two blanks give an empty name, which
  // is warned about like any other unknown name.
  for (const std::string& name_coin : strat.strat_rangecoin_names()) {
    auto found = pairdict.find(name_coin);
    if (found == pairdict.end()) {
      const std::string warning =
          pyfmt("warning in calc_rangetrends(): rangecoin '{}' not found in exchange coin pairs!", name_coin);
      print(warning);
      logger(pass.log_channel)->warn(strip_control(warning));
      continue;
    }
    const QZPair& onepair = found->second;
    CoinCache* paircache = pair_cache(strat, name_coin);
    if (pass.index != nullptr) feed.add(onepair);

    const TrendLin lin_long = pass.search(onepair, config, paircache, len_min_range, len_max_range);
    sum_long.add(lin_long);
    const TrendLin lin_short =
        pass.search(onepair, config, paircache, len_short_min_range, len_short_max_range);
    sum_short.add(lin_short);

    const double dropping = pass.drop_rule == ShortTrendRule::trend_below_limit
                                ? lin_short.trend
                                : static_cast<double>(lin_short.len);
    const bool take_short = lin_short.r2 > lin_long.r2 ||
                            (dropping < trend_short_drop_limit && lin_short.r2 > trend_short_min_r2);
    // In place: the pair's data also holds per-candle values that grow with the run.
    strat.pairdata[name_coin].trend_l = take_short ? lin_short : lin_long;
  }

  if (pass.index != nullptr && feed.found)
    pass.index->addrangeindex(feed.ts_now, mean_or_zero(feed.idx_change, feed.no_coins));

  return RangeTrends{sum_long.mean_trend(), sum_long.mean_r2(), sum_short.mean_trend(), sum_short.mean_r2()};
}

}  // namespace qz
