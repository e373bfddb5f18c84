// Pieces of the information texts that every strategy's strat_createinfos
// shares: the section switches, running each text on its own, HTML columns,
// the market trend that decides the range name, and the price-change text.
//
//   qz::build_on_its_own("show_prices", logger, [&](std::string& pair) { ... });
//   if (qz::text_switched_on(config, "show_commontrend")) ...
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "qzstrat_base/strategy.h"

namespace qz {

// The switch of a text: absent, off and silent; exactly "yes", prints
// "- create info for: <key>" and is on; anything else prints
// "- setting for <key>: <value>" and is off.
bool text_switched_on(const StratConfig& config, const std::string& key);

// The switches of the texts every strategy with information texts has, and
// the pairs of price_changes_text.
inline constexpr KnownSetting kInfoTextKeys[] = {
    {"show_commontrend", SettingForm::yes_no}, {"show_bestpairs", SettingForm::yes_no}, {"show_prices"}};

// A name padded to `width` for a <pre> column, then made safe for HTML.
std::string html_column(const std::string& text, int width);

// The market trend that decides an information text's range name: the short
// trend when it is below the drop limit or fits better than the long one,
// else the long trend.
double info_market_trend(const RangeTrends& trends, double drop_limit);

// Runs one text's builder; a failure is printed and logged with the pair that
// was being worked on (the builder keeps `current_pair` up to date), and the
// caller goes on with the next text.
void build_on_its_own(const char* infotype, const std::shared_ptr<spdlog::logger>& log,
                      const std::function<void(std::string& current_pair)>& build);

// The "show_prices" text: the newest price and its change over the last
// candle, 6 hours and 24 hours of every pair the setting names, closed by the
// range line. No value when the setting is absent or "none" (any case; the
// latter printed). A change the pair's rows cannot give is left out.
std::optional<std::string> price_changes_text(const TradeAbstractStrategy& strat, PairDict& pairdict,
                                              const std::string& candletime, const std::string& range_name,
                                              std::string& current_pair);

}  // namespace qz
