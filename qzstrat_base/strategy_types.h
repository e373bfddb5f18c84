// The value types a strategy keeps: its settings, its info store, its per-pair
// results, its trend cache and its market range.
//
//   qz::StratConfig cfg{{"len_min", "12"}, {"equity", 1000.0}};
//   qz::StratPairData d; d.trend_q = qz::TrendQuad{0.4, 0.93, 48, 0.41, -0.02};
//   qz::InfoValue v = qz::BuySellCounts{{"buy_trend,sell_sl", 2}};
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qzstrat_base/indicator_record.h"
#include "qzstrat_base/setting_key.h"

namespace qz {

// Settings of a strategy, key -> value, in the order they were merged in.
// Values stay as given (INI texts, numbers pushed by the programs, scalars of
// a settings file) and are converted where they are read; the strategy keeps
// the readings of the texts it loads (Value::keep_readings). Looked up by
// SettingKey, whose hash is the map's.
//
// Every change takes a new revision number, unique in the process (copies
// keep theirs: equal numbers mean equal contents), so that a strategy reads
// its settings into typed fields once per change instead of by name at every
// check (refresh_settings in strategy.h). Each member that can change the map,
// or hands out a way to change it, takes the new number; the reading ones of
// the map are used as they are.
class StratConfig : public tsl::ordered_map<std::string, Value, SettingNameHash, SettingNameEqual> {
  using Base = tsl::ordered_map<std::string, Value, SettingNameHash, SettingNameEqual>;

 public:
  using Base::Base;
  StratConfig() = default;
  StratConfig(const StratConfig&) = default;
  // A map moved from is a changed one.
  StratConfig(StratConfig&& o) noexcept : Base(std::move(o)), revision_(o.revision_) { o.changed(); }
  StratConfig& operator=(const StratConfig& o) {
    Base::operator=(o);
    revision_ = o.revision_;
    return *this;
  }
  StratConfig& operator=(StratConfig&& o) noexcept {
    Base::operator=(std::move(o));
    revision_ = o.revision_;
    o.changed();
    return *this;
  }
  ~StratConfig() = default;

  std::uint64_t revision() const { return revision_; }

  // ---- the members that may change the map ----
  template <class... A>
  decltype(auto) operator[](A&&... a) {
    changed();
    return Base::operator[](std::forward<A>(a)...);
  }
#define QZ_STRATCONFIG_CHANGING(name)         \
  template <class... A>                       \
  decltype(auto) name(A&&... a) {             \
    changed();                                \
    return Base::name(std::forward<A>(a)...); \
  }
#define QZ_STRATCONFIG_BOTH(name)             \
  QZ_STRATCONFIG_CHANGING(name)               \
  template <class... A>                       \
  decltype(auto) name(A&&... a) const {       \
    return Base::name(std::forward<A>(a)...); \
  }
  QZ_STRATCONFIG_CHANGING(insert)
  QZ_STRATCONFIG_CHANGING(insert_or_assign)
  QZ_STRATCONFIG_CHANGING(insert_at_position)
  QZ_STRATCONFIG_CHANGING(emplace)
  QZ_STRATCONFIG_CHANGING(emplace_hint)
  QZ_STRATCONFIG_CHANGING(emplace_at_position)
  QZ_STRATCONFIG_CHANGING(try_emplace)
  QZ_STRATCONFIG_CHANGING(try_emplace_at_position)
  QZ_STRATCONFIG_CHANGING(erase)
  QZ_STRATCONFIG_CHANGING(unordered_erase)
  QZ_STRATCONFIG_CHANGING(clear)
  QZ_STRATCONFIG_CHANGING(pop_back)
  QZ_STRATCONFIG_CHANGING(swap)
  QZ_STRATCONFIG_BOTH(at)
  QZ_STRATCONFIG_BOTH(find)
  QZ_STRATCONFIG_BOTH(equal_range)
  QZ_STRATCONFIG_BOTH(nth)
  QZ_STRATCONFIG_BOTH(begin)
  QZ_STRATCONFIG_BOTH(end)
  QZ_STRATCONFIG_BOTH(rbegin)
  QZ_STRATCONFIG_BOTH(rend)
#undef QZ_STRATCONFIG_BOTH
#undef QZ_STRATCONFIG_CHANGING

 private:
  void changed() { revision_ = next_settings_revision(); }
  static std::uint64_t next_settings_revision();

  std::uint64_t revision_ = next_settings_revision();
};

// "buysell" counts: "<buy info>,<sell info>" -> number of closed trades.
using BuySellCounts = OrderedMap<std::string, std::int64_t>;

// One entry of the info store: no value, a text, or the "buysell" counts.
using InfoValue = std::variant<std::monostate, std::string, BuySellCounts>;

// The info store (info type -> value). strat_getinfo answers with the same
// shape: "names" -> {"name", "details"}, "buysell" -> {"text", "buysell"},
// "show" -> the store itself.
using InfoStore = OrderedMap<std::string, InfoValue>;

// Best quadratic fit over a range of windows: trends in percent of the
// current price per candle, curvature 200 * a in price units per candle^2.
struct TrendQuad {
  double trend = 0.0;
  double r2 = 0.0;
  std::int64_t len = 0;
  double trend2 = 0.0;
  double curvature = 0.0;
  bool operator==(const TrendQuad&) const = default;
};

// Best straight-line fit over a range of windows: trend in percent of the
// window's last price per candle; curr_y the line's value one candle past the
// window (the MA3 searches fill it, 0.0 elsewhere).
struct TrendLin {
  double trend = 0.0;
  double r2 = 0.0;
  std::int64_t len = 0;
  double curr_y = 0.0;
  bool operator==(const TrendLin&) const = default;
};

// A pair's strategy results, kept between checks. An empty optional is a key
// the strategy has not written yet.
struct StratPairData {
  std::optional<TrendQuad> trend_q;   // long quadratic search
  std::optional<TrendQuad> trend_qs;  // short quadratic search
  std::optional<TrendLin> trend_l;    // linear search (market range)
  std::optional<TrendLin> trend_s;    // short linear search
  std::optional<Indicators> indicators;
  // Candle time -> moving average of the USDT close (rebalancing and
  // range-index strategies; see ema_track.h).
  std::optional<std::map<std::int64_t, double>> ema_short;
};

// Pair name -> that pair's results.
using PairDataStore = OrderedMap<std::string, StratPairData>;

// A pair's trend cache: key text ("q_<time>_<n>", "qs_<time>_<min>_<max>",
// "l_<time>_<n>") -> value text (numbers joined by ",").
using CoinCache = OrderedMap<std::string, std::string>;
// A strategy's trend cache: pair name -> that pair's cache.
using TrendCache = OrderedMap<std::string, CoinCache>;

// The four market figures a strategy's calc_rangetrends returns; also the data
// that accompanies a market range.
struct RangeTrends {
  double trend_all_long = 0.0;
  double trend_all_long_r2 = 0.0;
  double trend_all_short = 0.0;
  double trend_all_short_r2 = 0.0;
  bool operator==(const RangeTrends&) const = default;
};

// Market range: code (1 bull, 0 side, -1 bear, -2 badbear), name, data.
struct MarketRange {
  std::int64_t i_range = 0;
  std::string s_range = "none";
  std::optional<RangeTrends> o_range;
  bool operator==(const MarketRange&) const = default;
};

}  // namespace qz
