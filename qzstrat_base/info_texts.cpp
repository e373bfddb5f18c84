/*
 * Builds the pieces of HTML text that reports share and prints which texts are switched on. A
 * text's builder runs inside build_on_its_own, which hands it a string for the pair at hand;
 * price_changes_text takes such a string as `current_pair` and overwrites it while it walks the
 * pairs, so a thrown error can be reported with the right one. The price text needs the strategy's
 * time table first, as its candle counts come from the candle length.
 */
#include "qzstrat_base/info_texts.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/price_text.h"
#include "qzstrat_base/settings_access.h"

namespace qz {

bool text_switched_on(const StratConfig& config, const std::string& key) {
  auto it = config.find(key);
  if (it == config.end()) return false;
  // The match is exact: "Yes" or a value that is no text falls through to the printed setting and
  // counts as off.
  if (it->second.is_text() && it->second.as_text() == "yes") {
    print("- create info for: " + key);
    return true;
  }
  print(pyfmt("- setting for {}: {}", key, setting_text(it->second)));
  return false;
}

std::string html_column(const std::string& text, int width) {
  // Padding comes before escaping, because a column counts shown characters: "&" fills one place
  // on screen but five as "&amp;".
  return html_escape(pyfmt("{0:" + std::to_string(width) + "s}", text));
}

double info_market_trend(const RangeTrends& trends, double drop_limit) {
  // The drop limit wins over the fit: with a limit of -5, a short trend of -8 is returned even if
  // the long one fits better. Equal fits go to the long trend.
  if (trends.trend_all_short < drop_limit) return trends.trend_all_short;
  if (trends.trend_all_short_r2 > trends.trend_all_long_r2) return trends.trend_all_short;
  return trends.trend_all_long;
}

void build_on_its_own(const char* infotype, const std::shared_ptr<spdlog::logger>& log,
                      const std::function<void(std::string& current_pair)>& build) {
  // Stands for "no pair" until the builder sets one.
  std::string pair = "-";
  try {
    build(pair);
  } catch (const std::exception& e) {
    const std::string msg =
        pyfmt("Error - strat_createinfos(): text {} not built (pair '{}'): {}", infotype, pair, e.what());
    print("\n" + msg);
    log->warn(strip_control(msg));
  }
}

std::optional<std::string> price_changes_text(const TradeAbstractStrategy& strat, PairDict& pairdict,
                                              const std::string& candletime, const std::string& range_name,
                                              std::string& current_pair) {
  auto found_setting = strat.config.find("show_prices");
  if (found_setting == strat.config.end()) return std::nullopt;
  const std::string value = setting_text(found_setting->second);
  if (to_lower(value) == "none") {
    print(pyfmt("- setting for show_prices: {}", value));
    return std::nullopt;
  }
  print("- create info for: show_prices");

  if (!strat.timetable) throw std::logic_error("no time table; strat_getcrontab() must be called first");
  const std::int64_t cs = strat.timetable->candleseconds;
  // Candles of 300 seconds give 288 for 24 hours and 72 for 6 hours.
  const auto no24_candles = static_cast<std::int64_t>(86400.0 / static_cast<double>(cs));
  const auto no6_candles = static_cast<std::int64_t>(21600.0 / static_cast<double>(cs));
  // A span is shown only if it is a whole number of candles and longer than one, as the one-candle
  // change is printed anyway. With 14400 seconds, 6 hours would be 1.5 candles and is dropped,
  // while 24 hours is exactly 6.
  const bool show6 = cs < 21600 && 21600 % cs == 0;
  const bool show24 = cs < 86400 && 86400 % cs == 0;
  std::optional<std::string> candle_length;  // read once a pair is found

  std::string text = pyfmt("INFO MESSAGE\n\n<pre>Price Changes ({})</pre>\n\n", candletime);
  for (const std::string& entry : split(to_upper(value), " ")) {
    std::string lookup = entry;
    bool flag_usdt = false;
    if (entry == "BTC/USDT") {
      flag_usdt = true;
    } else if (ends_with(entry, "/USDT")) {
      // "ETH/USDT" is looked up as "ETH/BTC", and the flag then picks that pair's dollar column.
      lookup = replace_all(entry, "/USDT", "/BTC");
      flag_usdt = true;
    }
    auto found = pairdict.find(lookup);
    if (found == pairdict.end()) {
      text += "<pre>" + html_column(lookup, 9) + ": --- (coin pair not in used pairs)</pre>\n";
      continue;
    }
    current_pair = lookup;
    if (!candle_length) candle_length = setting_text(setting(strat.config, "candle_length"));

    const QZPair& pair = found->second;
    // One row more than the 24-hour count, since a change over k candles needs the row k places
    // before the newest.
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
    text += "<pre>" + html_column(pair.getcoinname(), 9) +
            (flag_usdt ? ": $" + coinprice : ": " + coinprice + "btc") + "</pre>\n<pre>";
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
  // An error after the loop must not be blamed on the last pair.
  current_pair = "-";
  text += pyfmt("<pre>Range:      {0:s}</pre>", range_name);
  return text;
}

}  // namespace qz
