// The strategy's information texts for the chat: market trend, best pairs and
// price changes. Each text is HTML (lines in <pre>) and is built on its own,
// so that one that fails does not cost the others.
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzstrat_base/info_texts.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/trend_sort.h"
#include "qzstrat_ma3/ma3_lib.h"
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

namespace {

// What the texts of one run share.
struct InfoSetup {
  std::string candletime;
  RangeTrends trends;
  std::string range_name;
  double len_min = 0.0;
  double coin_bull_trend = 0.0;
};

std::string range_name_of(double trend_all, double bull_trend, double side_trend, double bear_trend) {
  if (trend_all >= bull_trend) return "bull";
  if (trend_all >= side_trend) return "side";
  if (trend_all >= bear_trend) return "bear";
  return "badbear";
}

std::string market_trend_text(const InfoSetup& s) {
  return pyfmt(
      "INFO MESSAGE\n\n<pre>Current Market Trend ({0})</pre>\n\n<pre>Common trend (longterm)  "
      "{1:6.3f}</pre>\n"
      "<pre>Common trend (shortterm) {2:6.3f}</pre>\n<pre>Range:        {3:s}</pre>",
      s.candletime, s.trends.trend_all_long, s.trends.trend_all_short, s.range_name);
}

std::string best_pairs_text(TradeMA3Strategy& strat, PairDict& pairdict, const InfoSetup& s,
                            std::string& current_pair) {
  constexpr double kMinR2 = 0.8;
  constexpr int kMaxPairs = 10;
  strat.calc_trends_quad(pairdict);
  const PairList sorted_pairs = qz_sorttrends(pairdict, strat.strat_getallpairdata());

  std::string text =
      pyfmt("INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, {})</pre>\n", s.candletime);
  int no = 0;
  for (const QZPair* pair : sorted_pairs) {
    current_pair = pair->getpairname();
    auto data = strat.pairdata.find(current_pair);
    if (data == strat.pairdata.end()) throw std::out_of_range("no strategy data");
    if (!data->second.trend_q) throw std::out_of_range("no quadratic trend (trend_q)");
    const TrendQuad& q = *data->second.trend_q;
    if (q.trend < 0.0 || q.r2 <= kMinR2 || static_cast<double>(q.len) < s.len_min || q.curvature < 0.0 ||
        !pair->allowbuy)
      continue;
    if (!data->second.trend_qs) throw std::out_of_range("no short quadratic trend (trend_qs)");
    const TrendQuad& qs = *data->second.trend_qs;
    if (qs.trend2 < s.coin_bull_trend || qs.curvature < 0.0) continue;

    text += "\n<pre>" + html_column(current_pair, 10) + pyfmt(":  amount {0:8.6f}</pre>", pair->getamount());
    text += pyfmt("\n<pre>   -   long trend {0:5.3f}, len {1:3d}, r2 {2:5.3f}</pre>", q.trend, q.len, q.r2);
    if (++no == kMaxPairs) break;
  }
  current_pair = "-";
  if (no == 0) text += "\n<pre>--- (no pair above the min_r2 limit)</pre>";
  return text;
}

}  // namespace

void TradeMA3Strategy::strat_createinfos(PairDict& pairdict) {
  InfoSetup s;
  const double bull_trend = setting_float(config, "market_bull_trend");
  const double side_trend = setting_float(config, "market_side_trend");
  const double bear_trend = setting_float(config, "market_bear_trend");
  s.len_min = setting_float(config, "len_min");
  const double trend_short_drop_limit = setting_float(config, "trend_short_drop_limit");
  s.coin_bull_trend = setting_float(config, "coin_bull_trend");

  if (!timetable)
    throw std::logic_error("strat_createinfos(): no time table; strat_getcrontab() must be called first");
  // The start of the current candle by the wall clock, not by any pair's candles.
  const double now = clock().now();
  const auto cs = static_cast<double>(timetable->candleseconds);
  double into_candle = std::fmod(now, cs);
  if (into_candle < 0.0) into_candle += cs;
  s.candletime = format_localtime(now - into_candle, "%Y%m%d_%H:%M");

  s.trends = calc_rangetrends(pairdict);
  const double trend_all = info_market_trend(s.trends, trend_short_drop_limit);
  s.range_name = range_name_of(trend_all, bull_trend, side_trend, bear_trend);
  print("\nstrat_createinfos:");

  const auto& log = ma3::logger();
  build_on_its_own("show_commontrend", log, [&](std::string&) {
    if (text_switched_on(config, "show_commontrend")) strat_addinfo("show_commontrend", market_trend_text(s));
  });
  build_on_its_own("show_bestpairs", log, [&](std::string& pair) {
    if (text_switched_on(config, "show_bestpairs"))
      strat_addinfo("show_bestpairs", best_pairs_text(*this, pairdict, s, pair));
  });
  build_on_its_own("show_prices", log, [&](std::string& pair) {
    if (auto text = price_changes_text(*this, pairdict, s.candletime, s.range_name, pair))
      strat_addinfo("show_prices", std::move(*text));
  });
  print("\n");
}

}  // namespace qz
