// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are; the buy-and-sell section has no lines.
constexpr ListingLine kListing[] = {
    {"Base Parameters:\n", nullptr, heading},
    {"- strategy            = {}\n", "rebal", fixed},
    {"- len_min             = {}\n", "len_min", always},
    {"- len_max             = {}\n", "len_max", always},
    {"- len_short_min       = {}\n", "len_short_min", always},
    {"- len_short_max       = {}\n", "len_short_max", always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", always},
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", always},
    {"Parameters for market ranges:\n", nullptr, heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", always},
    {"- market_side_trend   = {}\n", "market_side_trend", always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", always},
    {"Parameters needed for buy and sell:\n", nullptr, heading},
    {"Parameters for StopLoss:\n", nullptr, heading},
    {"- sl_loss             = {}\n", "sl_loss", always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", always},
    {"- sl_useatr           = {}\n", "sl_useatr", if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", if_present},
};

}  // namespace

void TradeRebalStrategy::strat_printparams(std::ostream& filehandle) { write_listing(config, kListing, filehandle); }

}  // namespace qz
