// Liquidity filter: a pair may be bought only while enough of its recent
// candles lie above the volume and price limits. The two thresholds (0.9 to
// switch off, 1.1 to switch on again) keep the flag from flapping.
#include <algorithm>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz {

using pairs::dbg_module;

void QZPair::checkmedians(double medianvolume, double medianprice, std::int64_t period) {
  if (newestindex_ == 0) {
    allowbuy = false;
    return;
  }
  if (period <= 0) {
    throw std::invalid_argument(
        pyfmt("checkmedians(): candle length for {} must be above 0, got {}", name, period));
  }
  const std::int64_t no_of_days = period <= 900 ? 3 : (period <= 7200 ? 5 : 10);
  std::int64_t no_of_periods = no_of_days * 86400 / period;
  if (no_of_periods > newestindex_ + 1) no_of_periods = newestindex_ + 1;
  const double medianvolume_candle = medianvolume / (86400.0 / static_cast<double>(period));

  std::int64_t medianvolume_over = 0;
  std::int64_t medianvolume_under = 0;
  std::int64_t medianprice_over = 0;
  std::int64_t medianprice_under = 0;
  // Only rows the matrix has are examined (newestindex always names one).
  const std::int64_t first = std::max<std::int64_t>(newestindex_ + 1 - no_of_periods, 0);
  const std::int64_t last = std::min<std::int64_t>(newestindex_, rows_ - 1);
  // The window's mean daily volume and mean close in BTC, over the candles it
  // has (a missing candle is no zero), for the bot's exclusion line.
  double volume_sum = 0.0;
  double price_sum = 0.0;
  std::int64_t volume_rows = 0;
  std::int64_t price_rows = 0;
  for (std::int64_t i = first; i <= last; ++i) {
    if (cell(i, 3) >= 0.0) {
      volume_sum += cell(i, 3);
      ++volume_rows;
    }
    if (cell(i, 1) > 0.0) {
      price_sum += cell(i, 1);
      ++price_rows;
    }
    if (cell(i, 3) > medianvolume_candle) {
      ++medianvolume_over;
    } else {
      ++medianvolume_under;
    }
    if (cell(i, 1) > medianprice) {
      ++medianprice_over;
    } else {
      ++medianprice_under;
    }
  }
  if (last >= first) {
    this->medianvolume = volume_rows > 0 ? volume_sum / static_cast<double>(volume_rows) *
                                               (86400.0 / static_cast<double>(period))
                                         : 0.0;
    this->medianprice = price_rows > 0 ? price_sum / static_cast<double>(price_rows) : 0.0;
  }
  if (dbg_module >= 4) {
    print(pyfmt(
        "checkmedians of {0:s}: mean candle vol {1:3.1f}: above {2:d} : below {3:d}, median price {4:f}: "
        "above {5:d} : below {6:d}",
        coinname_, medianvolume_candle, medianvolume_over, medianvolume_under, medianprice, medianprice_over,
        medianprice_under));
  }

  const bool volume_below =
      static_cast<double>(medianvolume_over) < 0.9 * static_cast<double>(medianvolume_under);
  const bool price_below =
      static_cast<double>(medianprice_over) < 0.9 * static_cast<double>(medianprice_under);
  std::string text;
  if (allowbuy) {
    if (volume_below || price_below) {
      allowbuy = false;
      text = pyfmt("- disabling coin {}: ", name);
    }
  } else if (static_cast<double>(medianvolume_over) > 1.1 * static_cast<double>(medianvolume_under) &&
             static_cast<double>(medianprice_over) > 1.1 * static_cast<double>(medianprice_under)) {
    allowbuy = true;
    text = pyfmt("- enabling coin {}: ", name);
  }
  if (!text.empty()) {
    text += volume_below ? "volume below limit  -  " : "volume above limit  -  ";
    text += price_below ? "price below limit" : "price above limit";
    logger("qzpairs")->info(text);
  }
}

}  // namespace qz
