// Look-ups that both MA3 passes make the same way: a pair's strategy data
// (the one of qzstrat_base/pair_lookups.h), its linear trends and the
// indicator records of its newest three candles, each failing (or, for the
// records, skipping) with a text that names the pass and what is missing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/pair_lookups.h"
#include "qzstrat_base/strategy_types.h"
#include "qzstrat_ma3/ma3_lib.h"

namespace qz::ma3::internal {

inline constexpr const char* kBtcPair = "BTC/USDT";

using qz::pair_data;

inline const TrendLin& trend_of(const std::optional<TrendLin>& trend, const char* key,
                                const std::string& name, std::string_view who) {
  if (!trend) throw std::out_of_range(pyfmt("{}: no {} trend for pair '{}'", who, key, name));
  return *trend;
}

// The complete record of a candle, or none.
inline const IndicatorRecord* record_at(const Indicators& indis, std::int64_t ts) {
  auto it = indis.find(ts);
  return it != indis.end() && it->second.complete ? &it->second : nullptr;
}

struct NewestRecords {
  const IndicatorRecord* now = nullptr;
  const IndicatorRecord* old = nullptr;
  const IndicatorRecord* old2 = nullptr;
};

// The records at `nowtime` and one and two candles before it. When one is
// missing (too short a history, or a gap before the first price) there is
// nothing to judge the coin by in this check, but no reason to stop the
// others: one warning names pass, pair and time, and the answer is none.
inline std::optional<NewestRecords> newest_records(const StratPairData& data, std::int64_t nowtime,
                                                   std::int64_t candleseconds, const std::string& name_coin,
                                                   std::string_view who) {
  NewestRecords r;
  if (data.indicators) {
    r.now = record_at(*data.indicators, nowtime);
    r.old = record_at(*data.indicators, nowtime - candleseconds);
    r.old2 = record_at(*data.indicators, nowtime - 2 * candleseconds);
  }
  if (r.now != nullptr && r.old != nullptr && r.old2 != nullptr) return r;
  logger()->warn(
      pyfmt("{}: {} has no indicator records for the three candles up to {}, not judged in this check", who,
            strip_control(name_coin), format_localtime(nowtime, "%Y%m%d_%H:%M:%S")));
  return std::nullopt;
}

}  // namespace qz::ma3::internal
