// The strategy's information texts for the chat: market trend, best pairs,
// price changes and pair switch. Each text is HTML (lines in <pre>) and is
// built on its own, so that one that fails does not cost the others.
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/info_texts.h"
#include "qzstrat_quadreg/info_range.h"
#include "qzstrat_quadreg/quadreg_lib.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"
#include "qzstrat_quadreg/trend_ranking.h"

namespace qz {

namespace {

// What every text of one run shares.
struct InfoSetup {
  std::string candletime;
  RangeTrends trends;
  std::optional<PairList> sorted_pairs;
  std::string sort_error;  // why there is no ranking
  double len_min = 0.0;
  double coin_bull_trend = 0.0;
  InfoRange range;

  const PairList& ranking() const {
    if (!sorted_pairs) throw std::runtime_error("no trend ranking: " + sort_error);
    return *sorted_pairs;
  }
};

std::string market_trend_text(const InfoSetup& s) {
  return pyfmt(
      "INFO MESSAGE\n\n<pre>Current Market Trend ({0})</pre>\n\n<pre>Common trend (longterm)  "
      "{1:6.3f}</pre>\n"
      "<pre>Common trend (shortterm) {2:6.3f}</pre>\n<pre>Range:        {3:s}</pre>",
      s.candletime, s.trends.trend_all_long, s.trends.trend_all_short, s.range.name);
}

std::string best_pairs_text(const TradeQuadRegStrategy& strat, const InfoSetup& s,
                            std::string& current_pair) {
  constexpr double kMinR2 = 0.8;
  constexpr int kMaxPairs = 10;
  std::string text =
      pyfmt("INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, {})</pre>\n", s.candletime);
  int no = 0;
  for (const QZPair* pair : s.ranking()) {
    current_pair = pair->getpairname();
    const std::optional<StratPairData> data = strat.strat_getpairdata(current_pair);
    if (!data) throw std::out_of_range("no strategy data");
    if (!data->trend_q) throw std::out_of_range("no quadratic trend (trend_q)");
    const TrendQuad& q = *data->trend_q;
    if (q.trend < 0.0 || q.r2 <= kMinR2 || static_cast<double>(q.len) < s.len_min || q.curvature < 0.0 ||
        !pair->allowbuy)
      continue;
    // The short-window search is not kept by this strategy; without it the
    // short test is left out rather than failing the text.
    if (data->trend_qs && (data->trend_qs->trend2 < s.coin_bull_trend || data->trend_qs->curvature < 0.0))
      continue;

    text += "\n<pre>" + html_column(current_pair, 10) + pyfmt(":  amount {0:8.6f}</pre>", pair->getamount());
    text += pyfmt("\n<pre>   -   long trend {0:5.3f}, len {1:3d}, r2 {2:5.3f}</pre>", q.trend, q.len, q.r2);
    if (++no >= kMaxPairs) break;
  }
  current_pair = "-";
  if (no == 0) text += "\n<pre>--- (no pair above the min_r2 limit)</pre>";
  return text;
}

std::string pair_switch_text(const TradeQuadRegStrategy& strat, const InfoSetup& s) {
  TradeQuadRegStrategy::SwitchPairs sw =
      strat.get_switch_pairs(s.ranking(), s.range.trend_buy, s.range.trend_sell, s.range.trend_min_r2);
  // No switch is proposed in a bear market, whatever the search found.
  if (s.range.name == "bear") {
    sw.best_pair = nullptr;
    sw.badest_pair = nullptr;
  }
  const std::string best = sw.best_pair ? html_escape(sw.best_pair->getpairname()) : "None";
  const std::string badest = sw.badest_pair ? html_escape(sw.badest_pair->getpairname()) : "None";
  return pyfmt(
      "INFO MESSAGE\n\n<pre>Pairs Switch ({})</pre>\n\n<pre>Best suitable of unowned pairs:   {}</pre>\n"
      "<pre>Best suitable of owned pairs:     {}</pre>\n<pre>Range:               {}</pre>",
      s.candletime, best, badest, s.range.name);
}

}  // namespace

void TradeQuadRegStrategy::strat_createinfos(PairDict& pairdict) {
  InfoSetup s;
  const double bear_trend = quadreg::setting_float(config, "market_bear_trend");
  s.len_min = quadreg::setting_float(config, "len_min");
  const double trend_short_drop_limit = quadreg::setting_float(config, "trend_short_drop_limit");
  s.coin_bull_trend = quadreg::setting_float(config, "bull_trend");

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

  calc_trends_quad(pairdict);
  // Only the best-pairs and pair-switch texts need the ranking; when it fails
  // they report it and the other texts are still built.
  try {
    s.sorted_pairs = quadreg::qz_sorttrends(pairdict, strat_getallpairdata());
  } catch (const std::exception& e) {
    s.sort_error = e.what();
  }

  const double bull_trend = quadreg::setting_float(config, "bull_trend");
  const double side_trend = quadreg::setting_float(config, "side_trend");
  s.range = guess_info_range(config, trend_all, s.trends.trend_all_short, bull_trend, side_trend, bear_trend,
                             trend_short_drop_limit);

  const auto& log = quadreg::logger();
  build_on_its_own("show_commontrend", log, [&](std::string&) {
    if (text_switched_on(config, "show_commontrend")) strat_addinfo("show_commontrend", market_trend_text(s));
  });
  build_on_its_own("show_bestpairs", log, [&](std::string& pair) {
    if (text_switched_on(config, "show_bestpairs"))
      strat_addinfo("show_bestpairs", best_pairs_text(*this, s, pair));
  });
  build_on_its_own("show_prices", log, [&](std::string& pair) {
    if (auto text = price_changes_text(*this, pairdict, s.candletime, s.range.name, pair))
      strat_addinfo("show_prices", std::move(*text));
  });
  build_on_its_own("show_pairswitch", log, [&](std::string&) {
    if (quadreg::setting_is_yes(config, "show_pairswitch"))
      strat_addinfo("show_pairswitch", pair_switch_text(*this, s));
  });
}

}  // namespace qz
