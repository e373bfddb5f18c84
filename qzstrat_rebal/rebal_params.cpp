// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>

#include "qzstrat_base/param_listing.h"
#include "qzstrat_rebal/rebal_strategy.h"

namespace qz {

namespace {

using enum ListingShow;

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are; the buy-and-sell section has no lines, and the
// stop distances are listed though the strategy places no stop-loss orders.
constexpr ListingLine kOwn[] = {
    {"Parameters needed for buy and sell:\n", nullptr, heading},
    {"Parameters for StopLoss:\n", nullptr, heading},
    {"- sl_loss             = {}\n", "sl_loss", always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", always},
    {"- sl_useatr           = {}\n", "sl_useatr", if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", if_present},
};

}  // namespace

void TradeRebalStrategy::strat_printparams(std::ostream& filehandle) {
  write_listing(config, kStrategyName,
                {listing::kTrendWindows, listing::kSkipCandles, listing::kMarketRanges, kOwn}, filehandle);
}

}  // namespace qz
