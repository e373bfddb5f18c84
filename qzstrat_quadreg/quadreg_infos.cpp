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
#include "qzstrat_quadreg/info_range.h"
#include "qzstrat_quadreg/price_text.h"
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

// The value of a setting as written (a number merged by a program as its text).
std::string setting_as_text(const Value& v) { return v.is_text() ? v.as_text() : v.to_text(); }

// A name padded to `width` for a <pre> column, then made safe for HTML.
std::string html_column(const std::string& text, int width) {
  return html_escape(pyfmt("{0:" + std::to_string(width) + "s}", text));
}

// The switch of the market-trend and best-pairs texts: absent, nothing;
// exactly "yes", build; anything else, say so on the console.
bool text_switched_on(const StratConfig& config, const std::string& key) {
  auto it = config.find(key);
  if (it == config.end()) return false;
  if (it->second.is_text() && it->second.as_text() == "yes") {
    print("- create info for: " + key);
    return true;
  }
  print(pyfmt("- setting for {}: {}", key, setting_as_text(it->second)));
  return false;
}

// Runs one text's builder; a failure is printed and logged with the pair that
// was being worked on, and the run goes on with the next text.
template <class Build>
void build_on_its_own(const char* infotype, Build&& build) {
  std::string pair = "-";
  try {
    build(pair);
  } catch (const std::exception& e) {
    const std::string msg =
        pyfmt("Error - strat_createinfos(): text {} not built (pair '{}'): {}", infotype, pair, e.what());
    print("\n" + msg);
    quadreg::logger()->warn(strip_control(msg));
  }
}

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

// The price-change text; no value when the setting switches it off.
std::optional<std::string> price_changes_text(const TradeQuadRegStrategy& strat, PairDict& pairdict,
                                              const InfoSetup& s, std::string& current_pair) {
  auto setting = strat.config.find("show_prices");
  if (setting == strat.config.end()) return std::nullopt;
  const std::string value = setting_as_text(setting->second);
  if (to_lower(value) == "none") {
    print(pyfmt("- setting for show_prices: {}", value));
    return std::nullopt;
  }
  print("- create info for: show_prices");

  const std::int64_t cs = strat.timetable->candleseconds;
  const auto no24_candles = static_cast<std::int64_t>(86400.0 / static_cast<double>(cs));
  const auto no6_candles = static_cast<std::int64_t>(21600.0 / static_cast<double>(cs));
  const bool show6 = cs < 21600 && 21600 % cs == 0;
  const bool show24 = cs < 86400 && 86400 % cs == 0;
  std::optional<std::string> candle_length;  // read once a pair is found

  std::string text = pyfmt("INFO MESSAGE\n\n<pre>Price Changes ({})</pre>\n\n", s.candletime);
  for (const std::string& entry : split(to_upper(value), " ")) {
    std::string lookup = entry;
    bool flag_usdt = false;
    if (entry == "BTC/USDT") {
      flag_usdt = true;
    } else if (ends_with(entry, "/USDT")) {
      lookup = replace_all(entry, "/USDT", "/BTC");
      flag_usdt = true;
    }
    auto found = pairdict.find(lookup);
    if (found == pairdict.end()) {
      text += "<pre>" + html_column(lookup, 9) + ": --- (coin pair not in used pairs)</pre>\n";
      continue;
    }
    current_pair = lookup;
    if (!candle_length) candle_length = setting_as_text(quadreg::setting(strat.config, "candle_length"));

    const QZPair& pair = found->second;
    const std::string& coinname = pair.getcoinname();
    const auto coincandles = pair.getlastcandles(no24_candles + 1);
    const Eigen::Index rows = coincandles.rows();
    if (rows == 0) throw std::out_of_range("the pair has no candles");
    const int col = flag_usdt ? 2 : 1;
    const double coinprice_now = coincandles(rows - 1, col);
    // A change against a row the window does not hold is left out.
    auto change = [&](std::int64_t k) -> std::optional<double> {
      if (rows < k + 1) return std::nullopt;
      return price_change_percent(coinprice_now, coincandles(rows - 1 - k, col));
    };

    const std::string coinprice = coin_price_text(coinprice_now);
    text += "<pre>" + html_column(coinname, 9) + (flag_usdt ? ": $" + coinprice : ": " + coinprice + "btc") +
            "</pre>\n<pre>";
    if (auto c = change(1))
      text += pyfmt("{0:s}{1:3.1f}% ({2:s})", change_sign(*c), *c, html_escape(*candle_length));
    if (show6) {
      if (auto c = change(no6_candles)) text += pyfmt(", {0:s}{1:3.1f}% (6h)", change_sign(*c), *c);
    }
    if (show24) {
      if (auto c = change(no24_candles)) text += pyfmt(", {0:s}{1:3.1f}% (24h)", change_sign(*c), *c);
    }
    text += "</pre>\n";
  }
  current_pair = "-";
  text += pyfmt("<pre>Range:      {0:s}</pre>", s.range.name);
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

  build_on_its_own("show_commontrend", [&](std::string&) {
    if (text_switched_on(config, "show_commontrend")) strat_addinfo("show_commontrend", market_trend_text(s));
  });
  build_on_its_own("show_bestpairs", [&](std::string& pair) {
    if (text_switched_on(config, "show_bestpairs"))
      strat_addinfo("show_bestpairs", best_pairs_text(*this, s, pair));
  });
  build_on_its_own("show_prices", [&](std::string& pair) {
    if (auto text = price_changes_text(*this, pairdict, s, pair))
      strat_addinfo("show_prices", std::move(*text));
  });
  build_on_its_own("show_pairswitch", [&](std::string&) {
    if (quadreg::setting_is_yes(config, "show_pairswitch"))
      strat_addinfo("show_pairswitch", pair_switch_text(*this, s));
  });
}

}  // namespace qz
