// The strategy's parameter listing for a backtest run's LOG file.
#include <ostream>
#include <stdexcept>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_quadreg/settings.h"

namespace qz {

namespace {

enum class Show { heading, fixed, always, if_present };

struct ListingLine {
  const char* text;  // the line as written; "{}" takes the value
  const char* key;   // configuration key of the value, or the fixed value for Show::fixed
  Show show;
};

// The layout is read by people comparing runs: labels, separators and padding
// stay exactly as they are, the Bear section repeats side_trend on purpose.
constexpr ListingLine kListing[] = {
    {"Base Parameters:\n", nullptr, Show::heading},
    {"- strategy            = {}\n", "quadreg", Show::fixed},
    {"- len_min             = {}\n", "len_min", Show::always},
    {"- len_max             = {}\n", "len_max", Show::always},
    {"- len_short_min       = {}\n", "len_short_min", Show::always},
    {"- len_short_max       = {}\n", "len_short_max", Show::always},
    {"- trend_short_min_r2     = {}\n", "trend_short_min_r2", Show::always},
    {"- trend_short_drop_limit = {}\n", "trend_short_drop_limit", Show::always},
    {"- skip_candles4buy    = {}\n", "skip_candles4buy", Show::always},
    {"- skip_candles4sell   = {}\n", "skip_candles4sell", Show::always},
    {"- sell_all_at_dump    = {}\n", "sell_all_at_dump", Show::always},
    {"- reinvest            = {}\n", "reinvest", Show::if_present},
    {"Parameters for market ranges:\n", nullptr, Show::heading},
    {"- market_bull_trend   : {}\n", "market_bull_trend", Show::always},
    {"- market_side_trend   = {}\n", "market_side_trend", Show::always},
    {"- market_bear_trend   = {}\n", "market_bear_trend", Show::always},
    {"Parameters for Bull:\n", nullptr, Show::heading},
    {"- bull above trend    : {}\n", "bull_trend", Show::always},
    {"- maxcoins            = {}\n", "bull_maxcoins", Show::always},
    {"- trend_min_r2        = {}\n", "bull_trend_min_r2", Show::always},
    {"- trend_buy           = {}\n", "bull_trend_buy", Show::always},
    {"- trend_sell          = {}\n", "bull_trend_sell", Show::always},
    {"- difftrend_btc       = {}\n", "bull_difftrend_btc", Show::always},
    {"- difftrend_pair      = {}\n", "bull_difftrend_pair", Show::always},
    {"Parameters for Side:\n", nullptr, Show::heading},
    {"- side above trend    : {}\n", "side_trend", Show::always},
    {"- maxcoins            = {}\n", "side_maxcoins", Show::always},
    {"- trend_min_r2        = {}\n", "side_trend_min_r2", Show::always},
    {"- trend_buy           = {}\n", "side_trend_buy", Show::always},
    {"- trend_sell          = {}\n", "side_trend_sell", Show::always},
    {"- difftrend_btc       = {}\n", "side_difftrend_btc", Show::always},
    {"- difftrend_pair      = {}\n", "side_difftrend_pair", Show::always},
    {"Parameters for Bear:\n", nullptr, Show::heading},
    {"- bear below trend    : {}\n", "side_trend", Show::always},
    {"- maxcoins            = ---\n", nullptr, Show::heading},
    {"- trend_sell          = {}\n", "bear_trend_sell", Show::always},
    {"Parameters for StopLoss:\n", nullptr, Show::heading},
    {"- sl_usage            = {}\n", "sl_usage", Show::always},
    {"- sl_loss             = {}\n", "sl_loss", Show::always},
    {"- sl_candlecount      = {}\n", "sl_candlecount", Show::always},
    {"- sl_useatr           = {}\n", "sl_useatr", Show::if_present},
    {"- sl_loss_bull        = {}\n", "sl_loss_bull", Show::if_present},
    {"- sl_takeprofit_side  = {}\n", "sl_takeprofit_side", Show::if_present},
};

}  // namespace

void TradeQuadRegStrategy::strat_printparams(std::ostream& filehandle) {
  for (const ListingLine& line : kListing) {
    std::string text;
    switch (line.show) {
      case Show::heading:
        text = line.text;
        break;
      case Show::fixed:
        text = pyfmt(line.text, line.key);
        break;
      case Show::if_present:
        if (!config.contains(line.key)) continue;
        [[fallthrough]];
      case Show::always:
        // Shown as it stands: a text unchanged, a whole number as its digits.
        text = pyfmt(line.text, quadreg::setting(config, line.key).to_text());
        break;
    }
    filehandle << text;
    if (!filehandle) throw std::runtime_error("strat_printparams: writing the parameter listing failed");
  }
}

}  // namespace qz
