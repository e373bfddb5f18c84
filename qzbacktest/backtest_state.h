// The backtester's state: what the driver sets once, what every run shares
// read-only, and what one run owns.
//
//   qz::backtest::BacktestSettings settings;          // from the INI file
//   settings.fees = 0.1 / 100;  settings.spread = 0.2 / 100;
//   qz::backtest::PriceData data;                      // filled once, then read-only
//   data.list_coinnames = {"BTC/USDT", "ETH/BTC"};
//   data.create_matrix(arraysize, period_secs);        // all 0.0
//   ... qz_createtimestamps / qz_addprices (price_matrix.h) ...
//   qz::backtest::RunState run(settings, data);        // one per run (and thread)
//   auto [lines, balance] = qz::backtest::executeOrders(balance, pairs, orders, results, run);
//
// PriceData is shared by every run, later by several threads at once: after
// the driver has filled it nothing writes to it. Everything a run changes
// (trade counters, equity) lives in its RunState; the per-coin results in a
// CoinResults map the engine creates for the run. Only the module's debug
// level is process-wide.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qzcandlefile/candle_rows.h"
#include "qzcandlefile/debug.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qzpairs/qzpair.h"

namespace qz::backtest {

// ---- debug level of the backtester module -------------------------------
// `dbg_module` (qzcandlefile/debug.h), set from `debug_qzbacktest`: a
// whole-number text or a number (fraction dropped); anything else throws
// ConversionError naming `debug_qzbacktest` and keeps the level.
void qz_setdebug(const Value& debug);
int qz_getdebug();

// ---- folders -------------------------------------------------------------
inline constexpr const char* kDirData = "data";    // candle files
inline constexpr const char* kDirCache = "cache";  // trend cache files

// ---- settings the driver sets once, before the first run -------------------
struct BacktestSettings {
  std::string dir_data = kDirData;
  // Price-history service key (`cryptocompare_key` of section "test"); a
  // secret: never printed or logged.
  std::string cc_key;
  // Fractions of the traded amount (`fees` and `spread` of section "test"
  // are percent; the driver divides by 100).
  double fees = 0.0;
  double spread = 0.0;
  // `startbalance_usdt` of section "test"; 1000 until the driver sets it.
  double startbalance_usdt = 1000.0;
  // Read by the backtest run (engine.h): `dustlimit_usdt`, the liquidity
  // filter's limits `volume_min` and `price_min` of section "test", the
  // check offset in candles (`strat_firststratcheck` without its "h"), the
  // `backtest_list` of section "common" (upper-cased) and the drawdown limit
  // as a fraction.
  double dustlimit_usdt = 0.0;
  double medianvolume = 0.0;
  double medianprice = 0.0;
  std::int64_t testtime_offset = 0;
  std::optional<std::string> backtest_list;
  double test_abort_at_maxdd = 0.5;
};

// ---- the shared price data -------------------------------------------------
// One buffer of converted candle rows (qzcandlefile/candle_rows.h) per pair.
using CandleRowsByPair = OrderedMap<std::string, CandleRows>;

// Column of the price matrix for pair index i (0 = "BTC/USDT").
constexpr Eigen::Index col_btc(std::size_t i) { return static_cast<Eigen::Index>(3 * i + 1); }
constexpr Eigen::Index col_usdt(std::size_t i) { return static_cast<Eigen::Index>(3 * i + 2); }
constexpr Eigen::Index col_volume(std::size_t i) { return static_cast<Eigen::Index>(3 * i + 3); }

// Everything read from the candle files, filled once by the driver before
// the first run and read-only afterwards (safe to read from many threads).
struct PriceData {
  // "BTC/USDT" first, then the coin pairs (COIN/BTC) in configured order; a
  // pair's position is its index in the price matrix.
  std::vector<std::string> list_coinnames;
  CandleRowsByPair candledata;  // pair -> [time, close, volume]
  // pair -> [time, open, high, low, close, volume], until qz_addprices
  // takes the pair's table over into fullprices_btc
  CandleRowsByPair candledata_btc;
  // The same candles one row per matrix row, as the runs hand them to the
  // pairs' full-price windows: row r is the candle at coinprices(r, 0). A
  // missing candle carries the close before it with volume 0.0 (open, high
  // and low at that close too); rows without data of the pair (before its
  // first candle, after its last, every row of a rejected pair) hold the
  // matrix time and zeros. qz_addprices stores them.
  // The USDT side [time, close, volume] is the pair's matrix columns
  // themselves (fullprices() views them); fullprices_group names the pair's
  // column group.
  std::map<std::string, std::size_t> fullprices_group;
  CandleRowsByPair fullprices_btc;  // pair -> [time, open, high, low, close, volume]
  // The price matrix `coinprices`: `arraysize` rows, 3 x pairs + 1 columns;
  // row r is the candle at coinprices(0, 0) + r x period_secs.
  PriceMatrix coinprices;
  std::int64_t arraysize = 0;
  std::int64_t period_secs = 0;
  // Pairs the price screen rejected: they keep their index and zero columns
  // and are never traded in any run.
  std::set<std::string> rejected;
  // Pair -> the close of its last candle before row 0, for a pair whose data
  // reach back before the matrix but miss the candle of row 0: the rows up to
  // its first candle are then a gap after that close (qz_addprices).
  std::map<std::string, double> close_before;
  // Accepted pair -> the last matrix row that holds a candle of its own; the
  // rows after it hold no price of the pair. A pair without a placed candle
  // has no entry.
  std::map<std::string, std::int64_t> last_candle_row;

  // The matrix for list_coinnames, every element 0.0. Throws
  // std::invalid_argument for a negative size or a period below 1.
  void create_matrix(std::int64_t rows, std::int64_t period);
  // Position of the pair in list_coinnames; no value when absent.
  std::optional<std::size_t> index_of(const std::string& pairname) const;
  bool is_tradeable(const std::string& pairname) const { return rejected.count(pairname) == 0; }
  // The pair's full-price rows [time, close, volume] (close in USDT for
  // "BTC/USDT", in BTC for a coin): a view of its matrix columns, valid until
  // the matrix is made anew. No value for a pair qz_addprices stored none for.
  std::optional<RowsView> fullprices(const std::string& pairname) const;
};

// The driver's `arraysize`: int((maxenddate - (maxstartdate - lenmax x
// period_secs)) / period_secs) + 1.
std::int64_t compute_arraysize(double maxstartdate, double maxenddate, std::int64_t lenmax,
                               std::int64_t period_secs);

// ---- one run's state ---------------------------------------------------------
// The run counters: reset at the start of every run, raised by the simulated
// fills (and the engine's closing sales), read for the run's metrics.
struct TradeStats {
  double sum_win = 0.0;   // USDT, sum of the non-negative sale gains
  double sum_loss = 0.0;  // USDT, fees/spread of buys plus the size of every loss
  std::int64_t no_wintrades = 0;
  std::int64_t no_alltrades = 0;
};

// One pair's sale results in a run.
struct CoinResult {
  std::string pairname;
  double win = 0.0;    // sum of the non-negative sale gains, USDT
  double loss = 0.0;   // sum of the negative sale gains (negative), USDT
  double total = 0.0;  // sum of all sale gains, USDT
  std::int64_t trades = 0;
};
// Pair name -> its result record, in pair order.
using CoinResults = OrderedMap<std::string, CoinResult>;
// One fresh record per pair, in the given order.
CoinResults make_coin_results(const std::vector<std::string>& pairnames);

// What one backtest run changes besides its pairs: its counters and the last
// valuation. It reads the settings (fees, spread) and the shared price data
// (rejected pairs) through references; both must outlive it.
class RunState {
 public:
  RunState(const BacktestSettings& settings, const PriceData& data)
      : equity(settings.startbalance_usdt), settings_(&settings), data_(&data) {}

  const BacktestSettings& settings() const { return *settings_; }
  const PriceData& data() const { return *data_; }
  double fees() const { return settings_->fees; }
  double spread() const { return settings_->spread; }

  // Called by the engine at the start of every run.
  void reset_stats() { stats = TradeStats{}; }

  TradeStats stats;
  // The last valuation of checkequity (USDT).
  double equity;
  // Whether executeOrders writes a line per filled order; a run that shows
  // them nowhere (no protocols) leaves them off.
  bool result_lines = true;

 private:
  const BacktestSettings* settings_;
  const PriceData* data_;
};

}  // namespace qz::backtest
