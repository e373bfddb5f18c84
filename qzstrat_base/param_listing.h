// Writing a strategy's parameter listing into a backtest run's LOG file from
// tables of lines: the strategy's own and the blocks below that several
// strategies list alike.
//
//   constexpr qz::ListingLine kOwn[] = {
//       {"- buyshare            = {}\n", "buyshare", qz::ListingShow::always},
//       {"- reinvest            = {}\n", "reinvest", qz::ListingShow::if_present},
//   };
//   qz::write_listing(config, "ma3", {qz::listing::kTrendWindows, kOwn}, file);
#pragma once

#include <initializer_list>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "qzhelper/known_settings.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

enum class ListingShow {
  heading,     // written as it stands
  always,      // "{}" takes the setting `key`; a missing key is an error
  if_present,  // the same, and the line is left out when the key is missing
};

struct ListingLine {
  const char* text;  // the line as written; "{}" takes the value
  const char* key;   // setting of the value (none for a heading)
  ListingShow show;
};

// Blocks that read the same settings under the same labels wherever a
// strategy lists them. The layout is read by people comparing runs: labels,
// separators and padding stay exactly as they are.
namespace listing {

// The windows of the trend searches.
inline constexpr ListingLine kTrendWindows[] = {
    {"- len_min             = {}\n", "len_min", ListingShow::always},
    {"- len_max             = {}\n", "len_max", ListingShow::always},
    {"- len_short_min       = {}\n", "len_short_min", ListingShow::always},
    {"- len_short_max       = {}\n", "len_short_max", ListingShow::always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", ListingShow::always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", ListingShow::always},
};

// The candles a backtest skips between buy and between sell checks.
inline constexpr ListingLine kSkipCandles[] = {
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", ListingShow::always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", ListingShow::always},
};

// The market range thresholds under their heading.
inline constexpr ListingLine kMarketRanges[] = {
    {"Parameters for market ranges:\n", nullptr, ListingShow::heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", ListingShow::always},
    {"- market_side_trend   = {}\n", "market_side_trend", ListingShow::always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", ListingShow::always},
};

// The shared stop-loss check's settings under their heading, for the
// strategies that place stop-loss orders with it.
inline constexpr ListingLine kStopLoss[] = {
    {"Parameters for StopLoss:\n", nullptr, ListingShow::heading},
    {"- sl_usage            = {}\n", "sl_usage", ListingShow::always},
    {"- sl_loss             = {}\n", "sl_loss", ListingShow::always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", ListingShow::always},
    {"- sl_useatr           = {}\n", "sl_useatr", ListingShow::if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", ListingShow::if_present},
    {"- sl_takeprofit_side  = {}\n", "sl_takeprofit_side", ListingShow::if_present},
};

}  // namespace listing

// Writes "Base Parameters:" and the line naming `strategy`, then the lines of
// `blocks` in order, each value as it stands (a text unchanged, a whole number
// as its digits). A missing "always" setting throws std::out_of_range naming
// it after the lines before it were written; a write that fails throws
// std::runtime_error.
void write_listing(const StratConfig& config, std::string_view strategy,
                   std::initializer_list<std::span<const ListingLine>> blocks, std::ostream& filehandle);

// Appends the settings the lines of `block` show, for strat_settingkeys.
void add_listing_keys(std::vector<KnownSetting>& keys, std::span<const ListingLine> block);

}  // namespace qz
