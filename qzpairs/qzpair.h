// QZPair: one traded pair, its position data and its candle matrix.
//
// The candle matrix has one row per candle, oldest first, the last row being
// the newest candle, and eight columns:
//   0 start time (epoch s)  1 price in BTC (1.0 for "BTC/USDT")  2 price in USDT
//   3 volume  4 open  5 high  6 low  7 close
// In the bot's live layout row i starts at ts_start() + i * period() and -1.0
// marks a value no candle has supplied; in the backtester's windows the rows
// are consecutive rows of the price data and unfilled columns hold 0.0.
//
//   qz::QZPair pair("ETH/BTC", 400);
//   pair.createpricesarray(ts_from, ts_to, 3600);
//   pair.addcandledata(rows);  pair.addbtccandledata(btc_rows);
//   auto m = pair.coinarray();                 // read-only view, no copy
//   double close_btc = m(pair.coinarraysize - 1, 1);
//   auto [ts, btc, usdt] = pair.getlastprices();
//
// Views (coinarray(), getlastcandles()) point into the pair's storage and stay
// valid until the next operation that changes the matrix; assign one to an
// Eigen::MatrixXd to keep a copy.
//
// Backtest windows (setbacktestprices/rollbacktestprices and the full-candle
// pair) read the shared, read-only price data and never copy the window when
// rolling: a roll writes one row and moves the window's start.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/candle_row.h"
#include "qzhelper/debuglevel.h"
#include "qzhelper/ordered_map.h"
#include "qzhelper/value.h"
#include "qzpairs/flat_rows.h"

namespace qz {

// The pair's candle matrix: rows of eight columns, row-major so that a run of
// rows is one contiguous block.
using CandleMatrix = Eigen::Matrix<double, Eigen::Dynamic, 8, Eigen::RowMajor>;
// Read-only view of the candle matrix (all eight columns).
using CandleView = Eigen::Map<const CandleMatrix>;
// Read-only view of the first four columns (time, price in BTC, price in USDT,
// volume) of a run of rows.
using CandleWindow = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, 4, Eigen::RowMajor>,
                                Eigen::Unaligned, Eigen::OuterStride<>>;

// One candle row as a sequence: time, open, high, low, close, volume (further
// positions are ignored); a list holds its rows oldest first. The candles of
// the price-history service (qz::CandleRow) are taken as well.
using CandleValues = std::vector<double>;
using CandleList = std::vector<CandleValues>;
// Candle rows whose values may be absent (initprices).
using OptCandleValues = std::vector<std::optional<double>>;
using OptCandleList = std::vector<OptCandleValues>;

// The backtest price matrix: column 0 the candle time, then three columns per
// pair (price in BTC, price in USDT, volume), one row per candle time. Shared
// read-only by every pair; the window operations only read it.
using PriceMatrix = Eigen::MatrixXd;

// The position export: "pairname", "ath", "buyprice", "buyinfo", "sellinfo".
using PairData = OrderedMap<std::string, Value>;

// A time range of missing candles: from included, to excluded (epoch seconds).
struct TimeRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  bool operator==(const TimeRange&) const = default;
};

struct LastPrices {
  std::int64_t time = 0;
  double price_btc = 0.0;
  double price_usdt = 0.0;
};

struct PriceDiff {
  double time = 0.0;
  double price_btc = 0.0;
  double diff_btc = 0.0;
  double price_usdt = 0.0;
  double diff_usdt = 0.0;
};

// Debug level of the pair library, one value for the whole process.
namespace pairs {
inline DebugLevel dbg_module;
}

// The coin a pair trades: the name without "/USDT", or else without "/BTC"
// ("ETH/BTC" -> "ETH"); any other name as it is.
std::string coinname_of(const std::string& pairname);

class QZPair {
 public:
  static constexpr const char* description = "Pair class for QZBot";

  // A record with a first matrix of len_max rows of 0.0. Throws
  // std::invalid_argument for a negative len_max.
  QZPair(std::string myname, std::int64_t len_max);
  // The exchange's market entry (or the backtester's empty map) is accepted
  // and not used.
  template <class PairDict>
  QZPair(std::string myname, std::int64_t len_max, const PairDict& /*pairdict*/)
      : QZPair(std::move(myname), len_max) {}

  // Attributes other components read directly.
  std::string name;
  bool allowbuy = true;
  std::int64_t coinarraysize = 0;
  double medianvolume = 0.0;
  double medianprice = 0.0;

  // The candle matrix (coinarraysize rows after every operation that creates
  // one; no rows after clear()).
  CandleView coinarray() const;
  bool has_coinarray() const { return has_matrix_; }

  // Layout bookkeeping (-1 while unset).
  std::int64_t period() const { return period_; }
  std::int64_t ts_start() const { return ts_start_; }
  std::int64_t ts_end() const { return ts_end_; }
  std::int64_t newestindex() const { return newestindex_; }

  // Process-wide debug level of the library: an integer, a text holding one,
  // or a float (truncated). Throws ConversionError and keeps the level on a
  // value without an integer reading.
  static void setdebug(const Value& debug);
  static int getdebug();

  // Drops the matrix and the live layout, forbids buying; keeps the position.
  void clear();

  // Position accessors.
  const std::string& getname() const { return name; }
  const std::string& getpairname() const { return name; }
  const std::string& getcoinname() const { return coinname_; }
  double getamount() const { return coinamount_; }
  void setamount(double newamount);
  double getamount_ori() const { return coinamount_ori_; }
  double getbuyprice() const { return buyprice_; }
  void setbuyprice(double buyprice);
  double getbuyprice_tp() const { return buyprice_tp_; }
  void setbuyprice_tp(double buyprice_tp) { buyprice_tp_ = buyprice_tp; }
  void setbuyinfo(std::string s_info) { buyinfo_ = std::move(s_info); }
  void setsellinfo(std::string s_info) { sellinfo_ = std::move(s_info); }
  // (buyinfo, sellinfo)
  std::pair<std::string, std::string> getbuysellinfo() const { return {buyinfo_, sellinfo_}; }
  void setbuyrange(int market_range) { buy_range_ = market_range; }
  int getbuyrange() const { return buy_range_; }
  void setbuystrat(std::string strat) { buy_strat_ = std::move(strat); }
  const std::string& getbuystrat() const { return buy_strat_; }
  void setath(double newath);
  double getath() const { return ath_; }
  void clearath() { ath_ = 0.0; }
  void setdonttrade(bool flag) { donttrade_ = flag; }
  bool getdonttrade() const { return donttrade_; }

  // Position export and import (keys "pairname", "ath", "buyprice",
  // "buyinfo", "sellinfo"). setpairdata applies the keys present, in that
  // order; a non-numeric "ath"/"buyprice" throws ConversionError.
  PairData getpairdata() const;
  void setpairdata(const PairData& coindata);

  // Fills the existing matrix from the pair's candles and the BTC/USDT
  // candles of the same times; missing open/high/low/close become 0.0, also in
  // the given rows.
  void initprices(OptCandleList& candles, OptCandleList& btccandles);

  // Time ranges of the window [ts_from, ts_to) that hold no candles. Throws
  // DiffPeriodsException when period differs from the pair's.
  std::vector<TimeRange> checkmissingcandles(std::int64_t period, std::int64_t ts_from,
                                             std::int64_t ts_to) const;

  // Live layout: one row per candle from ts_from to ts_to, every candle missing.
  void createpricesarray(std::int64_t ts_from, std::int64_t ts_to, std::int64_t period);
  // Moves the live matrix forward to a later end by whole candles.
  void shiftcoinarray(double ts_end);

  // Writes exchange candles (time, open, high, low, close, volume), moving
  // the matrix forward first when the newest one lies beyond its end.
  void addcandledata(const CandleList& altdata);
  void addcandledata(const Eigen::Ref<const Eigen::MatrixXd>& altdata);
  void addcandledata(const std::vector<CandleRow>& altdata);
  // Derives the price in USDT from BTC/USDT candles of the same start times.
  void addbtccandledata(const CandleList& btcdata);
  void addbtccandledata(const Eigen::Ref<const Eigen::MatrixXd>& btcdata);
  void addbtccandledata(const std::vector<CandleRow>& btcdata);

  // Backtest window over rows [startidx, endidx) of the shared price matrix.
  void setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const PriceMatrix& allcoinsarray,
                         std::int64_t startidx, std::int64_t endidx);
  // Moves the window on by one candle; both indices one above the last call.
  void rollbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const PriceMatrix& allcoinsarray,
                          std::int64_t startidx, std::int64_t endidx);

  // Full-candle backtest window from the candle rows: btcdata and candledata
  // rows (time, close, volume), candledata_btc rows (time, open, high, low,
  // close, volume), each row position p the candle of window position
  // p - startidx. A fill that runs out of data prints its diagnostic lines,
  // keeps the rows filled so far and forbids buying.
  void setfullbacktestprices(const RowsView& btcdata, const RowsView& candledata,
                             const RowsView& candledata_btc, std::int64_t startidx, std::int64_t endidx);
  // setfullbacktestprices without the window: the same checks, messages,
  // newestindex and buy ban, for a run whose strategy never reads the full
  // window (it saves filling a whole interval per pair and run); the matrix
  // stays as it was until the caller's clear(). At debug level 4 and above it
  // fills the window as well, for the closing line.
  void checkfullbacktestprices(const RowsView& btcdata, const RowsView& candledata,
                               const RowsView& candledata_btc, std::int64_t startidx, std::int64_t endidx);
  void rollfullbacktestprices(std::int64_t btcidx, const RowsView& btcdata, const RowsView& candledata,
                              const RowsView& candledata_btc, std::int64_t startidx, std::int64_t endidx);

  // The newest candlecount rows (0, or more than there are: all rows) as
  // (time, price in BTC, price in USDT, volume); a view, no copy.
  CandleWindow getlastcandles(std::int64_t candlecount) const;
  // The newest candlecount rows as candle rows (time, open, high, low,
  // close, volume): a copy, ready for addbtccandledata of any pair.
  Eigen::MatrixXd getlastbtccandles(std::int64_t candlecount) const;
  // Time and prices of the last row; (0, 0.0, 0.0) without rows.
  LastPrices getlastprices() const;
  // Prices of row newestindex and their change against candlecount rows
  // earlier. Without a newest row: all 0.0; without the earlier row: the
  // newest prices with changes 0.0.
  PriceDiff getpricediff(std::int64_t candlecount) const;

  // Liquidity filter: switches allowbuy by the newest days of volume and
  // price in BTC against the given limits. Keeps the window's mean daily
  // volume and mean close in BTC (over the candles present) in the members
  // medianvolume and medianprice.
  void checkmedians(double medianvolume, double medianprice, std::int64_t period);

 private:
  // Storage of the matrix: a row-major buffer whose rows
  // [first_, first_ + rows_) are the matrix. Spare rows behind the window let
  // a backtest roll advance first_ instead of moving the window.
  double* row_ptr(Eigen::Index r) { return buf_.data() + (first_ + r) * 8; }
  const double* row_ptr(Eigen::Index r) const { return buf_.data() + (first_ + r) * 8; }
  double& cell(Eigen::Index r, int c) { return row_ptr(r)[c]; }
  double cell(Eigen::Index r, int c) const { return row_ptr(r)[c]; }
  void new_matrix(Eigen::Index rows, double fill, Eigen::Index spare_rows = 0);
  void fullbacktestprices(const RowsView& btcdata, const RowsView& candledata, const RowsView& candledata_btc,
                          std::int64_t startidx, std::int64_t endidx, bool fill);
  // Cyclic shift by one row toward the start (the old first row becomes the
  // last) without copying the window; returns the new last row.
  double* roll_one();
  // roll_one() with the debug lines of a backtest roll: the opening line
  // naming `label`, and at level 6 the newest row before and after the shift.
  double* roll_window(const char* label, std::int64_t startidx, std::int64_t endidx);
  void print_columns_0_to_2() const;
  void print_closing_line() const;
  template <class Rows>
  void addcandledata_impl(const Rows& altdata);
  template <class Rows>
  void addbtccandledata_impl(const Rows& btcdata);
  bool is_btc() const;

  std::string coinname_;
  double coinamount_ = 0.0;
  double coinamount_ori_ = 0.0;
  double buyprice_ = 0.0;
  double buyprice_tp_ = 0.0;
  double ath_ = 0.0;
  std::int64_t period_ = -1;
  std::int64_t ts_start_ = -1;
  std::int64_t ts_end_ = -1;
  std::int64_t newestindex_ = -1;
  bool donttrade_ = false;
  std::string buyinfo_;
  std::string sellinfo_;
  std::string buy_strat_;
  int buy_range_ = -99;

  std::vector<double> buf_;
  Eigen::Index first_ = 0;
  Eigen::Index rows_ = 0;
  bool has_matrix_ = false;
};

}  // namespace qz
