// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_quadreg/quadreg_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are, the Bear section repeats side_trend on purpose.
constexpr ListingLine kBase[] = {
    {"- sell_all_at_dump    = {}\n", "sell_all_at_dump", always},
    {"- reinvest            = {}\n", "reinvest", if_present},
};

constexpr ListingLine kRanges[] = {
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
};

}  // namespace

void TradeQuadRegStrategy::strat_printparams(std::ostream& filehandle) {
  write_listing(config, kStrategyName,
                {listing::kTrendWindows, listing::kSkipCandles, kBase, listing::kMarketRanges, kRanges,
                 listing::kStopLoss},
                filehandle);
}

}  // namespace qz
