// The value types a strategy keeps: its settings, its info store, its per-pair
// results, its trend cache and its market range.
//
//   qz::StratConfig cfg{{"len_min", "12"}, {"equity", 1000.0}};
//   qz::StratPairData d; d.trend_q = qz::TrendQuad{0.4, 0.93, 48, 0.41, -0.02};
//   qz::InfoValue v = qz::BuySellCounts{{"buy_trend,sell_sl", 2}};
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
// A strategy reads the settings of its checks into typed fields once per
// change (typed_settings.h), so it must know of every change: every change
// takes a new revision number, unique in the process, and the only members
// that change the map are the few below that take one. No member hands out a
// way to write: iterators, find, at and nth give const access alone, so a
// write that skips the number does not compile. Copies keep the number with
// the contents (equal numbers mean equal contents); a map moved from takes a
// new one.
class StratConfig {
  using Map = tsl::ordered_map<std::string, Value, SettingNameHash, SettingNameEqual>;

 public:
  using key_type = Map::key_type;
  using mapped_type = Map::mapped_type;
  using value_type = Map::value_type;
  using size_type = Map::size_type;
  using const_iterator = Map::const_iterator;
  using iterator = const_iterator;

  StratConfig() = default;
  StratConfig(std::initializer_list<value_type> init) : map_(init) {}
  template <class InputIt>
  StratConfig(InputIt first, InputIt last) : map_(first, last) {}
  StratConfig(const StratConfig&) = default;
  StratConfig(StratConfig&& o) noexcept : map_(std::move(o.map_)), revision_(o.revision_) { o.changed(); }
  StratConfig& operator=(const StratConfig& o) {
    map_ = o.map_;
    revision_ = o.revision_;
    return *this;
  }
  StratConfig& operator=(StratConfig&& o) noexcept {
    map_ = std::move(o.map_);
    revision_ = o.revision_;
    o.changed();
    return *this;
  }
  ~StratConfig() = default;

  std::uint64_t revision() const { return revision_; }

  // ---- reading ----
  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator cbegin() const { return map_.cbegin(); }
  const_iterator cend() const { return map_.cend(); }
  template <class K>
  const_iterator find(const K& key) const {
    return map_.find(key);
  }
  template <class K>
  const_iterator find(const K& key, std::size_t hash) const {
    return map_.find(key, hash);
  }
  template <class K>
  const Value& at(const K& key) const {
    return map_.at(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return map_.find(key) != map_.end();
  }
  template <class K>
  size_type count(const K& key) const {
    return map_.count(key);
  }
  const_iterator nth(size_type index) const { return map_.nth(index); }
  bool operator==(const StratConfig& o) const { return map_ == o.map_; }

  const Map::values_container_type& values_container() const { return map_.values_container(); }

  // ---- the only changes, each with a new revision ----
  // Sets `key` to `value`, in place when present (keeping its position),
  // appended otherwise; the key's hash is the one SettingKey carries.
  void assign(SettingKey key, Value value) {
    changed();
    auto it = map_.find(key.name(), key.hash());
    if (it != map_.end())
      it.value() = std::move(value);
    else
      map_.insert_or_assign(std::string(key.name()), std::move(value));
  }
  // The same for a name known only when running.
  void insert_or_assign(std::string_view key, Value value) { assign(SettingKey(key), std::move(value)); }
  // Removes `key` (keeping the order of the rest); false when absent.
  bool erase(std::string_view key) {
    changed();
    return map_.erase(key) != 0;
  }
  void clear() {
    changed();
    map_.clear();
  }
  // `config[key] = value` as insert_or_assign: an entry can be written this
  // way, never read (a read would add the key) nor kept to write later.
  class Slot {
   public:
    Slot& operator=(Value value) && {
      config_.insert_or_assign(key_, std::move(value));
      return *this;
    }

   private:
    friend class StratConfig;
    Slot(StratConfig& config, std::string_view key) : config_(config), key_(key) {}
    StratConfig& config_;
    std::string_view key_;
  };
  Slot operator[](std::string_view key) { return Slot(*this, key); }

 private:
  void changed() { revision_ = next_settings_revision(); }
  static std::uint64_t next_settings_revision();

  Map map_;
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
