// The parameter listing of a backtest run's LOG file.
#include "qzstrat_base/param_listing.h"
#include "qzstrat_new/new_strategy.h"

namespace qz {

namespace {

using S = ListingShow;

constexpr ListingLine kListing[] = {
    {"Base Parameters:\n", nullptr, S::heading},
    {"- strategy            = {}\n", TradeNewStrategy::kStrategyName, S::fixed},
    {"- len_min             = {}\n", "len_min", S::always},
    {"- len_max             = {}\n", "len_max", S::always},
    {"- len_short_min       = {}\n", "len_short_min", S::always},
    {"- len_short_max       = {}\n", "len_short_max", S::always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", S::always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", S::always},
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", S::always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", S::always},
    {"Parameters for market ranges:\n", nullptr, S::heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", S::always},
    {"- bull_maxcoins       = {}\n", "bull_maxcoins", S::always},
    {"- market_side_trend   = {}\n", "market_side_trend", S::always},
    {"- side_maxcoins       = {}\n", "side_maxcoins", S::always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", S::always},
    {"- bear_maxcoins       = {}\n", "bear_maxcoins", S::always},
    {"Parameters for all indicators:\n", nullptr, S::heading},
    {"- roof_min            = {}\n", "roof_min", S::always},
    {"- roof_max            = {}\n", "roof_max", S::always},
    {"- ema_use             = {}\n", "ema_use", S::always},
    {"- ema_fast            = {}\n", "ema_fast", S::always},
    {"- ema_slow            = {}\n", "ema_slow", S::always},
    {"- osc_type            = {}\n", "osc_type", S::always},
    {"- osc_candles         = {}\n", "osc_candles", S::always},
    {"- kvo_slow            = {}\n", "kvo_slow", S::always},
    {"- kvo_fast_factor     = {}\n", "kvo_fast_factor", S::always},
    {"- kvo_signal          = {}\n", "kvo_signal", S::always},
    {"- kvo_mindiff         = {}\n", "kvo_mindiff", S::always},
    {"- bb_sma              = {}\n", "bb_sma", S::always},
    {"- bb_minwidth         = {}\n", "bb_minwidth", S::always},
    {"- bb_sma_trend_bull   = {}\n", "bb_sma_trend_bull", S::always},
    {"- bb_sma_trend_bear   = {}\n", "bb_sma_trend_bear", S::always},
    {"- bb_sma_trend_candlecount = {}\n", "bb_sma_trend_candlecount", S::always},
    {"Parameters for StopLoss:\n", nullptr, S::heading},
    {"- sl_usage            = {}\n", "sl_usage", S::always},
};

}  // namespace

void TradeNewStrategy::strat_printparams(std::ostream& filehandle) { write_listing(config, kListing, filehandle); }

}  // namespace qz
