// The parameter listing of a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_new/new_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are; each market range's coin limit follows its trend.
constexpr ListingLine kOwn[] = {
    {"Parameters for market ranges:\n", nullptr, heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", always},
    {"- bull_maxcoins       = {}\n", "bull_maxcoins", always},
    {"- market_side_trend   = {}\n", "market_side_trend", always},
    {"- side_maxcoins       = {}\n", "side_maxcoins", always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", always},
    {"- bear_maxcoins       = {}\n", "bear_maxcoins", always},
    {"Parameters for all indicators:\n", nullptr, heading},
    {"- roof_min            = {}\n", "roof_min", always},
    {"- roof_max            = {}\n", "roof_max", always},
    {"- ema_use             = {}\n", "ema_use", always},
    {"- ema_fast            = {}\n", "ema_fast", always},
    {"- ema_slow            = {}\n", "ema_slow", always},
    {"- osc_type            = {}\n", "osc_type", always},
    {"- osc_candles         = {}\n", "osc_candles", always},
    {"- kvo_slow            = {}\n", "kvo_slow", always},
    {"- kvo_fast_factor     = {}\n", "kvo_fast_factor", always},
    {"- kvo_signal          = {}\n", "kvo_signal", always},
    {"- kvo_mindiff         = {}\n", "kvo_mindiff", always},
    {"- bb_sma              = {}\n", "bb_sma", always},
    {"- bb_minwidth         = {}\n", "bb_minwidth", always},
    {"- bb_sma_trend_bull   = {}\n", "bb_sma_trend_bull", always},
    {"- bb_sma_trend_bear   = {}\n", "bb_sma_trend_bear", always},
    {"- bb_sma_trend_candlecount = {}\n", "bb_sma_trend_candlecount", always},
    {"Parameters for StopLoss:\n", nullptr, heading},
    {"- sl_usage            = {}\n", "sl_usage", always},
};

}  // namespace

void TradeNewStrategy::strat_printparams(std::ostream& filehandle) {
  write_listing(config, kStrategyName, {listing::kTrendWindows, listing::kSkipCandles, kOwn}, filehandle);
}

}  // namespace qz
