// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are.
constexpr ListingLine kListing[] = {
    {"Base Parameters:\n", nullptr, heading},
    {"- strategy            = {}\n", "ma3", fixed},
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", always},
    {"- len_min             = {}\n", "len_min", always},
    {"- len_max             = {}\n", "len_max", always},
    {"- len_short_min       = {}\n", "len_short_min", always},
    {"- len_short_max       = {}\n", "len_short_max", always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", always},
    {"- buyshare            = {}\n", "buyshare", always},
    {"- reinvest            = {}\n", "reinvest", if_present},
    {"Parameters for market ranges:\n", nullptr, heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", always},
    {"- market_side_trend   = {}\n", "market_side_trend", always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", always},
    {"- bull_allcoins       = {}\n", "bull_allcoins", always},
    {"- bull_maxcoins       = {}\n", "bull_maxcoins", always},
    {"- side_allcoins       = {}\n", "side_allcoins", always},
    {"- side_maxcoins       = {}\n", "side_maxcoins", always},
    {"- bear_allcoins       = {}\n", "bear_allcoins", always},
    {"- bear_maxcoins       = {}\n", "bear_maxcoins", always},
    {"Parameters needed for moon and bull (coin):\n", nullptr, heading},
    {"- ma3_long            = {}\n", "ma3_long", always},
    {"- ma3_short           = {}\n", "ma3_short", always},
    {"- ema_long            = {}\n", "ema_long", always},
    {"- bb_sma              = {}\n", "bb_sma", always},
    {"Parameters for moon (coin):\n", nullptr, heading},
    {"- coin_moon_trend     : {}\n", "coin_moon_trend", always},
    {"- coin_moon_min_r2    = {}\n", "coin_moon_min_r2", always},
    {"Parameters for bull (coin):\n", nullptr, heading},
    {"- coin_bull_trend     : {}\n", "coin_bull_trend", always},
    {"- coin_bull_min_r2    = {}\n", "coin_bull_min_r2", always},
    {"- coin_bull_osc_type  = {}\n", "coin_bull_osc_type", always},
    {"- bull_osc_buy        = {}\n", "bull_osc_buy", always},
    {"- bull_osc_buy_type   = {}\n", "bull_osc_buy_type", always},
    {"- bull_osc_sell       = {}\n", "bull_osc_sell", always},
    {"- bull_osc_sell_type  = {}\n", "bull_osc_sell_type", always},
    {"- bull_osc_candles    = {}\n", "bull_osc_candles", always},
    {"Parameters for side (coin):\n", nullptr, heading},
    {"- coin_side_trend     : {}\n", "coin_side_trend", always},
    {"- coin_side_osc_type  = {}\n", "coin_side_osc_type", always},
    {"- side_bblow_buyval   = {}\n", "side_bblow_buyval", always},
    {"- side_osc_buy        = {}\n", "side_osc_buy", always},
    {"- side_osc_buy_type   = {}\n", "side_osc_buy_type", always},
    {"- side_bbhigh_sellval = {}\n", "side_bbhigh_sellval", always},
    {"- side_osc_sell       = {}\n", "side_osc_sell", always},
    {"- side_osc_sell_type  = {}\n", "side_osc_sell_type", always},
    {"- side_osc_candles    = {}\n", "side_osc_candles", always},
    {"Parameters for StopLoss:\n", nullptr, heading},
    {"- sl_usage            = {}\n", "sl_usage", always},
    {"- sl_loss             = {}\n", "sl_loss", always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", always},
    {"- sl_useatr           = {}\n", "sl_useatr", if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", if_present},
    {"- sl_takeprofit_side  = {}\n", "sl_takeprofit_side", if_present},
};

}  // namespace

void TradeMA3Strategy::strat_printparams(std::ostream& filehandle) { write_listing(config, kListing, filehandle); }

}  // namespace qz
