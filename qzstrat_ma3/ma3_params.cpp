// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_ma3/ma3_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are.
constexpr ListingLine kBase[] = {
    {"- buyshare            = {}\n", "buyshare", always},
    {"- reinvest            = {}\n", "reinvest", if_present},
};

// Continues the market ranges' section.
constexpr ListingLine kRangesAndCoins[] = {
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
};

}  // namespace

void TradeMA3Strategy::strat_printparams(std::ostream& filehandle) {
  write_listing(config, kStrategyName,
                {listing::kSkipCandles, listing::kTrendWindows, kBase, listing::kMarketRanges,
                 kRangesAndCoins, listing::kStopLoss},
                filehandle);
}

}  // namespace qz
