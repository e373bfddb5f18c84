// The strategy's trend refreshes: the quadratic trend of every pair, the
// market range trends of the range coins, and the linear trends of all pairs.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/quad_refresh.h"
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/range_sum.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_search.h"
#include "qzstrat_quadreg/trendfile.h"

namespace qz {

namespace {

// Returns a reference into the strategy, valid only until its range coins are set again. `who`
// names the caller in the error text.
const std::string& range_coins(const TradeAbstractStrategy& strat, const char* who) {
  if (!strat.rangecoins)
    throw std::logic_error(std::string(who) + ": no range coins; strat_setrangecoins() must be called first");
  return *strat.rangecoins;
}

}  // namespace

void TradeQuadRegStrategy::calc_trends_quad(PairDict& pairdict) {
  const CommonSettings& cs = common_settings();
  const std::int64_t len_min = cs.len_min.as_int(config);
  const std::int64_t len_max = cs.len_max.as_int(config);
  // The search handed over refers to the config and to both lengths by reference, so it must not
  // be kept after this call returns.
  const bool refreshed = refresh_trends_quad(*this, pairdict, last_trendcheck_quad, [&]() -> QuadTrendSearch {
    return [&](const QZPair& pair, CoinCache* paircache) {
      return quadreg::checktrend_quad(pair, config, paircache, len_min, len_max);
    };
  });
  // Without a refresh no file is written, whatever the debug level.
  if (refreshed && dbg_module >= 7) qz_writetrendfile(pairdict, pairdata, csvtrendfile, clock());
}

RangeTrends TradeQuadRegStrategy::calc_rangetrends(PairDict& pairdict) {
  // Strategies of this kind keep no range index.
  const RangeCoinPass pass{quadreg::checktrend_lin, ShortTrendRule::trend_below_limit, "qzstrat_quadreg"};
  return calc_rangecoin_trends(*this, pairdict, pass);
}

// Returns the mean long and the mean short trend of the range coins. Both are divided by the same
// count, that of range coins with a nonzero long trend: long trends 0.2, 0.0, 0.4 with short ones
// 0.1, 0.5, 0.3 give 0.3 and 0.2, the 0.5 being left out.
std::pair<double, double> TradeQuadRegStrategy::calc_trends_lin(PairDict& pairdict) {
  const std::int64_t len_min_range = quadreg::setting_int(config, "len_min");
  const std::int64_t len_max_range = quadreg::setting_int(config, "len_max");
  const std::int64_t len_short_min_range = quadreg::setting_int(config, "len_short_min");
  const std::int64_t len_short_max_range = quadreg::setting_int(config, "len_short_max");

  double trend_all = 0.0;
  double trend_all_short = 0.0;
  std::int64_t no_rangecoins = 0;
  // Fetched before the loop, so missing range coins throw before any pair is searched. Only the
  // list is put in upper case; the pair names are compared as they are.
  const std::string rangecoins_upper = to_upper(range_coins(*this, "calc_trends_lin()"));

  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    const QZPair& onepair = it->second;
    const std::string& name = onepair.getpairname();
    CoinCache* paircache = pair_cache(*this, name);

    const TrendLin lin_long =
        quadreg::checktrend_lin(onepair, config, paircache, len_min_range, len_max_range);
    // Membership is a test of text containment, not of the listed names.
    const bool counted = rangecoins_upper.find(name) != std::string::npos && lin_long.trend != 0.0;
    if (counted) {
      trend_all += lin_long.trend;
      ++no_rangecoins;
    }
    // Searched for every pair, counted or not, with the same cache map as the long search.
    const TrendLin lin_short =
        quadreg::checktrend_lin(onepair, config, paircache, len_short_min_range, len_short_max_range);
    // Depends on the long trend being nonzero, not on the short one: a short trend of 0.0 still
    // pulls the mean down.
    if (counted) trend_all_short += lin_short.trend;
  }

  return {mean_or_zero(trend_all, no_rangecoins), mean_or_zero(trend_all_short, no_rangecoins)};
}

}  // namespace qz
