// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>
#include <stdexcept>
#include <string>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_quadreg/quadreg_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are, the Bear section repeats side_trend on purpose.
constexpr ListingLine kListing[] = {
    {"Base Parameters:\n", nullptr, heading},
    {"- strategy            = {}\n", "quadreg", fixed},
    {"- len_min             = {}\n", "len_min", always},
    {"- len_max             = {}\n", "len_max", always},
    {"- len_short_min       = {}\n", "len_short_min", always},
    {"- len_short_max       = {}\n", "len_short_max", always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", always},
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", always},
    {"- sell_all_at_dump    = {}\n", "sell_all_at_dump", always},
    {"- reinvest            = {}\n", "reinvest", if_present},
    {"Parameters for market ranges:\n", nullptr, heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", always},
    {"- market_side_trend   = {}\n", "market_side_trend", always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", always},
    {"Parameters for Bull:\n", nullptr, heading},
    {"- bull above trend    : {}\n", "bull_trend", always},
    {"- maxcoins            = {}\n", "bull_maxcoins", always},
    {"- trend_min_r2        = {}\n", "bull_trend_min_r2", always},
    {"- trend_buy           = {}\n", "bull_trend_buy", always},
    {"- trend_sell          = {}\n", "bull_trend_sell", always},
    {"- difftrend_btc       = {}\n", "bull_difftrend_btc", always},
    {"- difftrend_pair      = {}\n", "bull_difftrend_pair", always},
    {"Parameters for Side:\n", nullptr, heading},
    {"- side above trend    : {}\n", "side_trend", always},
    {"- maxcoins            = {}\n", "side_maxcoins", always},
    {"- trend_min_r2        = {}\n", "side_trend_min_r2", always},
    {"- trend_buy           = {}\n", "side_trend_buy", always},
    {"- trend_sell          = {}\n", "side_trend_sell", always},
    {"- difftrend_btc       = {}\n", "side_difftrend_btc", always},
    {"- difftrend_pair      = {}\n", "side_difftrend_pair", always},
    {"Parameters for Bear:\n", nullptr, heading},
    {"- bear below trend    : {}\n", "side_trend", always},
    {"- maxcoins            = ---\n", nullptr, heading},
    {"- trend_sell          = {}\n", "bear_trend_sell", always},
    {"Parameters for StopLoss:\n", nullptr, heading},
    {"- sl_usage            = {}\n", "sl_usage", always},
    {"- sl_loss             = {}\n", "sl_loss", always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", always},
    {"- sl_useatr           = {}\n", "sl_useatr", if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", if_present},
    {"- sl_takeprofit_side  = {}\n", "sl_takeprofit_side", if_present},
};

}  // namespace

void TradeQuadRegStrategy::strat_printparams(std::ostream& filehandle) {
  write_listing(config, kListing, filehandle);
}

}  // namespace qz
