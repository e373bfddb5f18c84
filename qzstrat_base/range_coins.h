// The range-coin pass of the strategies that judge the market by the linear
// trends of their range coins (the `rangelist` pair names): per range coin a
// long and a short trend search, the chosen one stored as the coin's
// `trend_l`; over all of them the mean trends and r2 of both window ranges;
// and, for a strategy that keeps a range index, one index entry fed with the
// coins' mean one-candle change of the USDT price.
//
//   qz::RangeCoinPass pass{rebal::checktrend_lin, qz::ShortTrendRule::trend_below_limit,
//                          "qzstrat_rebal", &rangeidx};
//   qz::RangeTrends t = qz::calc_rangecoin_trends(*this, pairdict, pass);
//
// Settings read: len_min, len_max, len_short_min, len_short_max (whole
// numbers), trend_short_min_r2, trend_short_drop_limit (floats). A range
// name that is no key of the pair map (an empty one from two blanks too) is
// printed and logged as a warning and skipped. With the trend cache on, each
// coin's searches go through its own cache map (created on first use).
#pragma once

#include <cstdint>

#include "qzstrat_base/range_index.h"
#include "qzstrat_base/strategy.h"

namespace qz {

// The settings the pass reads.
inline constexpr KnownSetting kRangeCoinKeys[] = {{"len_min", SettingForm::whole},
                                                  {"len_max", SettingForm::whole},
                                                  {"len_short_min", SettingForm::whole},
                                                  {"len_short_max", SettingForm::whole},
                                                  {"trend_short_min_r2", SettingForm::number},
                                                  {"trend_short_drop_limit", SettingForm::number}};

using LinearSearchFn = TrendLin (*)(const QZPair& onepair, const StratConfig& qzconfig, CoinCache* coincache,
                                    std::int64_t len_min, std::int64_t len_max);

// When a coin's short trend is chosen although its r2 is not above the long
// one's: the short search's trend, or its window length, is below
// trend_short_drop_limit, and its r2 above trend_short_min_r2.
enum class ShortTrendRule { trend_below_limit, length_below_limit };

struct RangeCoinPass {
  LinearSearchFn search;
  ShortTrendRule drop_rule = ShortTrendRule::trend_below_limit;
  // The library's log channel for the warnings ("qzstrat_rebal").
  const char* log_channel = "";
  // Fed once per pass when given. A coin counts in the change when its
  // newest and its previous USDT close are positive prices; the entry takes
  // the newest candle time of the last range coin found. A pass that finds
  // no range coin adds no entry.
  RangeIndex* index = nullptr;
};

// (mean long trend, its mean r2, mean short trend, its mean r2): each a mean
// over the coins whose trend of that window range is not exactly 0.0 (no
// window fitted), 0.0 when none counts. Throws std::logic_error before
// strat_setrangecoins, and the settings readers' errors before any coin is
// looked at.
RangeTrends calc_rangecoin_trends(TradeAbstractStrategy& strat, PairDict& pairdict,
                                  const RangeCoinPass& pass);

}  // namespace qz
