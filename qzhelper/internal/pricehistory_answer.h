// The candle reader behind hlpr_cc_getprices, open to its fuzz target: the
// rows of a "Success" answer's "Data" list. Throws PriceHistoryError when the
// candles cannot be read; skips (and logs) a candle with an impossible time.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "qzhelper/candle_row.h"

namespace qz::internal {

std::vector<CandleRow> convert_candles(const nlohmann::json& answer);

}  // namespace qz::internal
