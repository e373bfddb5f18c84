/*
 * Simulates one parameter set over one interval: dobacktest builds a Run, whose run() goes through
 * set-up, the candle loop, the settlement and the summary. Set-up is split in two so that the
 * limits are checked before protocol files open, while pairs and counters are reset after. Each
 * candle first moves the price windows, then fills the orders of the checks against the cash
 * balance, and last values the account, which decides whether the loop goes on. Cash lives in
 * balance_usdt_, the held amounts in the pairs and the trade statistics in state_, to which the
 * settlement adds its own sales.
 */
#include "qzbacktest/run/engine.h"

#include <cctype>
#include <cmath>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/run/check_schedule.h"
#include "qzbacktest/run/equity.h"
#include "qzbacktest/run/owned_pairs.h"
#include "qzbacktest/run/run_metrics.h"
#include "qzbacktest/run/run_protocol.h"
#include "qzbacktest/run/simulated_orders.h"
#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/orderlist.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

// Prefix of the run log's lines.
constexpr std::string_view kName = "QZBot 0.7";
constexpr std::int64_t kDay = 86400;

// A remainder whose sign differs from the divisor's is moved up or down by one divisor:
// floor_mod(-3600, 86400) is 82800, where `%` alone gives -3600. The divisor must not be 0.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Returns a reference into the parameter set, so the result is good only as long as that entry
// stays in place.
const Value& param(const StratConfig& paramset, const char* key) {
  auto it = paramset.find(key);
  if (it == paramset.end()) throw std::invalid_argument(pyfmt("the parameter set has no '{}'", key));
  return it->second;
}

// The values index the text array in execute_and_log, so a change of their order or number has to
// be made there too.
enum class CheckKind { stoploss, sell, buy };

// Holds the caller's objects by reference, so they must outlive it. It is meant for a single call
// of run(), since the set-up starts from freshly constructed counters.
class Run {
 public:
  Run(const BacktestSettings& settings, const PriceData& data, TradeAbstractStrategy& strat,
      StratConfig& paramset, PairDict& pairs, const RunArgs& args, const Clock& clock)
      : st_(settings),
        data_(data),
        state_(settings, data),
        strat_(strat),
        paramset_(paramset),
        pairdict_(pairs),
        a_(args),
        clock_(clock) {}

  ResultRecord run() {
    // Stands outside the try block because no protocol is open yet: an error here has nothing to
    // discard.
    setup_first_half();
    try {
      open_protocols();
      setup_second_half();
      for (i_ = a_.idx_start; i_ < a_.idx_end; ++i_) {
        throw_if_interrupted();
        step_prices();
        // Leaving the loop on the drawdown limit is no error: the settlement and the summary still
        // run, and the caller gets a full result record.
        if (!checks_and_equity()) break;
      }
      final_settlement();
      return summary();
    } catch (...) {
      // A run that was stopped or failed (a write to a full disk, a
      // strategy's error) leaves no protocol cut short: what stays is whole.
      prot_.discard();
      throw;
    }
  }

 private:
  bool on() const { return prot_.on(); }
  bool dbg() const { return dbg_module >= 2; }
  const PriceMatrix& prices() const { return data_.coinprices; }
  void log(std::string_view text) { prot_.write(text); }

  // ---- set-up ----
  void setup_first_half() {
    strat_.strat_loadconfigdict(paramset_);
    const StratTimeTable tt = strat_.strat_getcrontab();
    len_max_ = tt.maxcandlecount;
    candleseconds_ = tt.candleseconds;
    // The cast drops the fraction: a check every 14400 s on 3600 s candles gives 4, one every 5400
    // s gives 1. An interval shorter than a candle gives 0, which check_due refuses with an
    // exception at the first candle.
    skip4buy_ = static_cast<std::int64_t>(static_cast<double>(tt.checkeveryseconds4buy) /
                                          static_cast<double>(tt.candleseconds));
    skip4sell_ = static_cast<std::int64_t>(static_cast<double>(tt.checkeveryseconds4sell) /
                                           static_cast<double>(tt.candleseconds));
    paramset_.insert_or_assign("skip_candles4buy", skip4buy_);
    paramset_.insert_or_assign("skip_candles4sell", skip4sell_);
    // A second load with just the two derived counts, because they can be computed only once the
    // strategy has given its time table.
    strat_.strat_loadconfigdict(
        StratConfig{{"skip_candles4buy", skip4buy_}, {"skip_candles4sell", skip4sell_}});
    // An offset of 0 leaves whatever the parameter set already holds under this key. The checks
    // themselves take the offset from the settings, not from here.
    if (st_.testtime_offset != 0) paramset_.insert_or_assign("strat_firststratcheck", st_.testtime_offset);
    if (st_.backtest_list) strat_.strat_loadconfigdict(StratConfig{{"backtest_list", *st_.backtest_list}});
    // The run reads the market trend settings only to refuse a parameter set
    // whose values are missing or no numbers before anything is written.
    for (const KnownSetting& k : kRunSettingKeys) {
      const std::string key(k.name);
      if (k.form == SettingForm::number) param(paramset_, key.c_str()).to_float(key);
    }
    idx_ori_ = param(paramset_, "idx").to_int("idx");
    // The run starts with all its money in cash, so equity and balance are equal until the first
    // purchase.
    equity_ = balance_usdt_ = a_.startbalance_usdt;
    const Value& sl_usage = param(paramset_, "sl_usage");
    check_stoploss_ = sl_usage.is_text() && sl_usage.as_text() == "yes";
    check_limits();
  }

  // Refuses an interval or a start the run could not compute with: negative
  // rows, a look-back before the matrix, divisions by a zero all-time high,
  // interval length or BTC price.
  void check_limits() const {
    const std::int64_t rows = prices().rows();
    // Written as a negated comparison so that NaN is refused as well; `<= 0.0` would let it
    // through.
    if (!(a_.startbalance_usdt > 0.0)) {
      throw std::invalid_argument(
          pyfmt("backtest run: the start balance must be above 0, got {}", a_.startbalance_usdt));
    }
    if (len_max_ < 0) {
      throw std::invalid_argument(
          pyfmt("backtest run: the strategy's look-back of {} candles is negative", len_max_));
    }
    if (pairdict_.empty()) throw std::invalid_argument("backtest run: the pair list is empty");
    // The first window reaches back to row idx_start - len_max_, which must not be negative: with
    // a look-back of 40 candles, row 40 is the earliest start.
    if (a_.idx_start < len_max_) {
      throw std::invalid_argument(
          pyfmt("backtest run: the test interval starts at row {} of the price matrix, before the look-back "
                "of {} candles",
                a_.idx_start, len_max_));
    }
    if (a_.idx_end <= a_.idx_start) {
      throw std::invalid_argument(pyfmt(
          "backtest run: the test interval from row {} to row {} holds no candle", a_.idx_start, a_.idx_end));
    }
    // Row idx_end is not stepped through, but its time and BTC price are read for the protocol
    // header and the closing CSV row. With 8801 rows, 8800 is the largest idx_end allowed.
    if (a_.idx_end >= rows) {
      throw std::invalid_argument(
          pyfmt("backtest run: the test interval ends at row {}, but the price matrix has only {} rows",
                a_.idx_end, rows));
    }
    // Position j of the pair list is coin j of the price matrix: a list in
    // another order would value every pair at another pair's prices.
    std::size_t j = 0;
    // Once the loop is through, j is the number of pairs, which the column check below relies on.
    for (auto it = pairdict_.begin(); it != pairdict_.end(); ++it, ++j) {
      if (j >= data_.list_coinnames.size() || data_.list_coinnames[j] != it->first) {
        throw std::invalid_argument(pyfmt(
            "backtest run: pair {} at position {} is not coin {} of the price matrix", it->first, j, j));
      }
    }
    // Column 0 holds the time and each coin takes three columns after it, with the price of coin k
    // in column 3 * k + 2. Ten pairs therefore need at least 31 columns.
    if (prices().cols() < 3 * static_cast<Eigen::Index>(j) + 1) {
      throw std::invalid_argument(pyfmt("backtest run: the price matrix has no columns for all {} pairs", j));
    }
    // setup_second_half divides the start balance by this price, so zero, negative and NaN values
    // have to be stopped here.
    const double btc = prices()(a_.idx_start, 2);
    if (!(btc > 0.0)) {
      throw std::invalid_argument(
          pyfmt("backtest run: the BTC/USDT price at the first candle (row {}) is {}, not above 0",
                a_.idx_start, btc));
    }
  }

  void open_protocols() {
    const std::string outfile2 = create_outfile_name(a_.outfile, idx_ori_, a_.testinterval);
    const double ts_start = prices()(a_.idx_start, 0);
    const double ts_end = prices()(a_.idx_end, 0);
    // Returning here leaves prot_ unopened, and on() then keeps the formatting of protocol lines
    // switched off for the whole run.
    if (a_.use_csvlogfiles != 1) return;
    prot_ = RunProtocol::open(outfile2);
    log("\nList of Parameters:\n\n");
    log("Original parameter set:\n");
    log(pyfmt("- idx                 = {}\n", idx_ori_));
    log(pyfmt("- lookback period     = {}\n", len_max_));
    log("Common parameters:\n");
    log(pyfmt("- equity              = {}\n", a_.startbalance_usdt));
    log(pyfmt("- fees                = {}%\n", st_.fees * 100.0));
    log(pyfmt("- spread              = {}%\n", st_.spread * 100.0));
    strat_.strat_printparams(*prot_.log());
    log(pyfmt("\nA CSV protocol is written to '{}'\n", prot_.csvfilename()));
    log(pyfmt("\nTest from {} to {}\n\n", format_localtime(ts_start, "%Y%m%d_%H:%M"),
              format_localtime(ts_end, "%Y%m%d_%H:%M")));
  }

  void setup_second_half() {
    // Can be set only now, because on() has its final answer once open_protocols has run.
    state_.result_lines = on();
    starttime_ = clock_.now();
    std::string upper = a_.testinterval;
    // The step through unsigned char is needed because std::toupper is undefined for negative
    // values other than EOF, which a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    print(pyfmt("Run {0:s}-{1:04d} of {2:04d}/idx:{3:04d} ===========================================", upper,
                a_.i_run, a_.count_max, idx_ori_));
    // The high starts at the start balance, which check_limits has proved to be above 0, and later
    // only rises. The divisions by ath_ in equity_step therefore never meet a zero.
    ath_ = equity_;
    maxdd_ = 0.0;
    state_.reset_stats();
    sumsq_ = 0.0;
    auto btc = pairdict_.find("BTC/USDT");
    if (btc == pairdict_.end())
      throw std::invalid_argument("backtest run: the pair list has no pair BTC/USDT");
    // Points into pairdict_, as the entries of coinlist_ do, so no pair may be added to or removed
    // from the dictionary until the run is over.
    btcpair_ = &btc.value();
    coinlist_.clear();
    // Keeps the dictionary's order, so index k in coinlist_ is also coin k of the price matrix, as
    // checked in check_limits.
    for (auto it = pairdict_.begin(); it != pairdict_.end(); ++it) coinlist_.push_back(&it.value());
    strat_.strat_clearstrat();
    // The full-price lists hold one row per matrix row, so the window's rows
    // are the matrix rows of the run's look-back and interval.
    // A strategy that does not read the windows gets their checks and
    // messages without the fill.
    const RowsView btcdata = full_prices("BTC/USDT").first;
    const bool fill = strat_.strat_readsfullwindow();
    for (QZPair* pair : coinlist_) {
      const auto [own, full] = full_prices(pair->getpairname());
      if (fill) {
        pair->setfullbacktestprices(btcdata, own, full, a_.idx_start - len_max_, a_.idx_end);
      } else {
        // Takes the same range as the filling call: for a start at row 200 and a look-back of 40,
        // it begins at row 160.
        pair->checkfullbacktestprices(btcdata, own, full, a_.idx_start - len_max_, a_.idx_end);
      }
    }
    strat_.strat_initbacktest(pairdict_);
    coin_results_.clear();
    for (QZPair* pair : coinlist_) {
      // The caller may hand in pairs used by an earlier run. An amount left in them would be
      // valued as a holding that this run never paid for.
      pair->clear();
      pair->setamount(0);
      coin_results_.insert_or_assign(pair->getpairname(), CoinResult{.pairname = pair->getpairname()});
    }
    // The BTC the start balance would buy at the first candle: 1000 USDT at a price of 10000 gives
    // 0.1. Multiplied by a later BTC price it is the CSV's comparison value.
    buyandhold_btc_ = equity_ / prices()(a_.idx_start, 2);
    strat_.strat_loadconfigdict(StratConfig{{"equity", equity_},
                                            {"balance_usdt", balance_usdt_},
                                            {"startbalance_usdt", a_.startbalance_usdt},
                                            {"dustlimit_usdt", st_.dustlimit_usdt}});
    strat_.strat_setrange(0, "side", std::nullopt);
  }

  // The pair's full-price rows: [time, close, volume] and [time, open, high,
  // low, close, volume].
  std::pair<RowsView, RowsView> full_prices(const std::string& name) const {
    // Both lists have to be there; one without the other is refused before the first candle is
    // stepped.
    const auto own = data_.fullprices(name);
    const auto full = data_.fullprices_btc.find(name);
    if (!own || full == data_.fullprices_btc.end()) {
      throw std::invalid_argument(pyfmt(
          "backtest run: no full prices of {} (qz_addprices stores them when both candle lists of the pair "
          "are there)",
          name));
    }
    return {*own, full->second};
  }

  // ---- one candle ----
  void step_prices() {
    const bool first = i_ == a_.idx_start;
    for (std::size_t j = 0; j < coinlist_.size(); ++j) {
      QZPair& pair = *coinlist_[j];
      const auto coin = static_cast<std::int64_t>(j);
      // Only the first candle builds the window from scratch. Rolling relies on the window of the
      // candle before, so no row may be skipped in between. For row 200 and a look-back of 40 the
      // bounds passed are 160 and 201.
      if (first) {
        pair.setbacktestprices(0, coin, prices(), i_ - len_max_, i_ + 1);
      } else {
        pair.rollbacktestprices(0, coin, prices(), i_ - len_max_, i_ + 1);
      }
      // Done before the stop-loss check of the same candle, so that check sees the current price
      // taken into account. For a pair not held the value is cleared, so nothing carries over from
      // an earlier holding into the next one.
      if (pair.getamount() > 0.0) {
        pair.setath(pair.getlastprices().price_usdt);
      } else {
        pair.clearath();
      }
    }
    // The liquidity filter runs once a day of candle time, at the time of day
    // of the interval's first candle.
    const std::int64_t cur_ts = btcpair_->getlastprices().time;
    const auto first_ts = static_cast<std::int64_t>(prices()(a_.idx_start, 0));
    // Compares the seconds since midnight UTC: times 1000 and 87400 both leave 1000, so they match
    // one day apart.
    if (floor_mod(cur_ts, kDay) == floor_mod(first_ts, kDay)) {
      for (QZPair* pair : coinlist_) pair->checkmedians(st_.medianvolume, st_.medianprice, candleseconds_);
    }
    // Drops the text cached for the previous candle; without this mydate() would go on returning
    // the old time.
    mydate_.reset();
    if (on()) log(pyfmt("\n--- {} --------------------------------------------\n", mydate()));
  }

  // The candle's local time, formed only when something shows it.
  const std::string& mydate() {
    if (!mydate_) mydate_ = format_localtime(prices()(i_, 0), "%Y%m%d_%H:%M:%S");
    return *mydate_;
  }

  // Stop-loss step, sell and buy checks, equity step; false when the run stops.
  bool checks_and_equity() {
    if (check_stoploss_) {
      getownedpairslist(coinlist_, owned_);
      execute_and_log(strat_.strat_checkstoploss(owned_, "stoploss/backtest", prot_.log()),
                      CheckKind::stoploss);
    }
    if (check_due(i_, a_.idx_start, st_.testtime_offset, skip4sell_)) {
      auto orders = strat_.strat_execute(pairdict_, "sell/backtest", prot_.log());
      // No value means there is nothing to report, and not even the "checked" line is written. An
      // empty list does get that line, and execute_and_log then returns before any simulation.
      if (orders) execute_and_log(*orders, CheckKind::sell);
    }
    if (check_due(i_, a_.idx_start, st_.testtime_offset, skip4buy_)) {
      auto orders = strat_.strat_execute(pairdict_, "buy/backtest", prot_.log());
      if (orders) execute_and_log(*orders, CheckKind::buy);
    }
    return equity_step();
  }

  void echo(const std::string& text) {
    if (dbg()) print(text);
  }

  // Logs the check, fills its orders through executeOrders and takes over the returned balance.
  // The caller must not hold on to an older balance across this call.
  void execute_and_log(const OrderList& orders, CheckKind kind) {
    if (on()) {
      static constexpr const char* what[] = {"stoplosses", "sell strategy", "buy strategy"};
      const std::string line = pyfmt("{0:s}  -  checked {1:s} ({2:s})", kName, what[static_cast<int>(kind)],
                                     hlp_orderlist2str(orders));
      log(line + "\n");
      echo(line);
    }
    if (orders.empty()) return;
    auto [s_results, balance] = executeOrders(balance_usdt_, pairdict_, orders, coin_results_, state_);
    balance_usdt_ = balance;
    // Without protocols no line is shown: nothing is formatted.
    if (!on()) {
      // Takes the place of checkequity below when its text is not wanted. Both work on state_, so
      // the call must not be dropped just because nothing is shown.
      bookequity(coinlist_, balance_usdt_, state_);
      return;
    }
    for (const std::string& oneresult : s_results) {
      const std::string line = pyfmt("{0:s}  -  {1:s}", kName, oneresult);
      log(line + "\n");
      // The console gets the two kinds in opposite ways: for sell and buy checks the single
      // results, for a stop-loss only the equity line that follows.
      if (kind != CheckKind::stoploss) echo(line);
    }
    const std::string line = pyfmt("{0:s}  -  {1:s}", kName, checkequity(coinlist_, balance_usdt_, state_));
    if (kind == CheckKind::stoploss) {
      log(line + "\n");
      echo(line);
    } else {
      log(line + "\n\n");
    }
  }

  bool equity_step() {
    const bool show = on() || dbg();
    const auto nowtime = static_cast<std::int64_t>(prices()(i_, 0));
    // Equity is rebuilt from cash and holdings at every candle instead of being carried forward,
    // so rounding errors do not pile up in it.
    equity_ = balance_usdt_;
    std::int64_t coin_pos = 0;
    std::string s_coins;
    if (show && balance_usdt_ > 0.0) s_coins += pyfmt("{0:s} ${1:.0f}  ", "USDT", balance_usdt_);
    for (std::size_t k = 0; k < coinlist_.size(); ++k) {
      const QZPair& pair = *coinlist_[k];
      const double amount = pair.getamount();
      if (amount > 0) {
        // Coin 0 is in column 2, coin 1 in column 5. A wrong pair order would go unnoticed here,
        // which is why check_limits compares the names.
        const double price = prices()(i_, static_cast<Eigen::Index>(3 * k + 2));
        equity_ = equity_ + amount * price;
        if (show) s_coins += pyfmt("{0:s} ${1:.0f}  ", pair.getcoinname(), amount * price);
        ++coin_pos;
      }
    }
    if (s_coins.empty()) s_coins = "---";
    // The strategy receives both figures after this candle's checks, so the checks of the next
    // candle work with them.
    strat_.strat_setconfigvalue("equity", equity_);
    strat_.strat_setconfigvalue("balance_usdt", balance_usdt_);
    if (on()) {
      // Kept in a member because the closing CSV row in summary() repeats the last value.
      i_range_ = strat_.strat_getrange().i_range;
      prot_.csv_row({nowtime, mydate(), equity_, balance_usdt_, coin_pos, i_range_,
                     buyandhold_btc_ * prices()(i_, 2), s_coins});
    }
    // The high is raised before the drawdown is computed, so a candle with a new high gives a
    // drawdown of exactly 0 and adds nothing to the sum of squares.
    if (equity_ > ath_) {
      ath_ = equity_;
    } else {
      // Squares the distance from the high in percent: 950 against a high of 1000 is -5 %, which
      // adds 25.
      sumsq_ = sumsq_ + std::pow(100 * (equity_ / ath_ - 1), 2);
    }
    // A fraction, not a percentage: 950 against a high of 1000 gives 0.05.
    const double dd = (ath_ - equity_) / ath_;
    if (dd > maxdd_) maxdd_ = dd;
    if (show) {
      const std::string eq = pyfmt("{0:s}  -  current equity: ${1:4.2f} (ATH ${2:4.2f}, diff {3:4.1f}%)",
                                   kName, equity_, ath_, 100 * (equity_ / ath_ - 1.0));
      const std::string coins = pyfmt("{0:s}  -  coins: {1:s}\n", kName, s_coins);
      if (on()) {
        log(eq + "\n");
        log(coins + "\n");
      }
      if (dbg()) {
        print(eq);
        print(coins);
      }
    }
    // Comes after the CSV row and the log lines, so the candle that ends the run is still
    // recorded. A drawdown exactly at the limit does not stop the run.
    if (maxdd_ > st_.test_abort_at_maxdd) {
      const std::string line = pyfmt("{0:s}  -  aborted on {1:s} because maxdd > {2:.0f}%", kName, mydate(),
                                     100.0 * st_.test_abort_at_maxdd);
      print(line);
      if (on()) log(line + "\n");
      return false;
    }
    return true;
  }

  // ---- end of the run ----
  void final_settlement() {
    if (on()) {
      log("\nFinal selling of all remaining coins ...\n");
      if (dbg()) print("\nFinal selling of all remaining coins ...");
    }
    for (auto it = pairdict_.begin(); it != pairdict_.end(); ++it) {
      QZPair& pair = it.value();
      const std::string name = pair.getname();
      const double amount = pair.getamount();
      // Taken from the pair's window, which stands at the last candle stepped: row idx_end - 1
      // after a full run, an earlier one after a stop at the limit.
      const double price = pair.getlastprices().price_usdt;
      if (!(amount > 0)) continue;
      // The flat 1 % stands for fees and spread of a sale at the market.
      const double soldusdt = (0.99 * amount) * price;
      const double gain_usdt = (0.99 * amount) * (price - pair.getbuyprice());
      balance_usdt_ = balance_usdt_ + soldusdt;
      // Comes after the amount, the price and the buy price have been read, since clearing the
      // pair resets its holding.
      pair.clear();
      if (gain_usdt > 0.0) {
        stats().sum_win += gain_usdt;
        stats().no_wintrades += 1;
      } else {
        // The gain is zero or negative here, so subtracting it keeps sum_loss a positive total: a
        // gain of -20 adds 20. A sale without any gain falls on this side too.
        stats().sum_loss -= gain_usdt;
      }
      stats().no_alltrades += 1;
      if (on()) {
        const std::string line = pyfmt("- selling {0:7.5f} {1:s} at {2:6.2f}, usdt_gain {3:4.2f}", amount,
                                       name, soldusdt, gain_usdt);
        log(line + "\n");
        echo(line);
      }
    }
    // Has to follow the loop, so that the closing sales count among the trades the metrics are
    // computed from.
    metrics_ =
        compute_run_metrics(stats(), sumsq_, maxdd_, st_.test_abort_at_maxdd, a_.idx_end - a_.idx_start);
  }

  ResultRecord summary() {
    const RunMetrics& m = metrics_;
    const std::string s_final = pyfmt(
        "Final balance now {0:7.2f}, ATH {1:7.2f}, MaxDD {2:4.1f}%, profit factor {3:4.2f}, ulcer index "
        "{4:4.2f}, kelly criterion {5:4.2f}",
        balance_usdt_, ath_, 100.0 * maxdd_, m.proffac, m.ulcer, m.kelly);
    // The average is formed only when there are winning trades; otherwise it would divide by zero.
    const std::string s_win =
        stats().no_wintrades > 0
            ? pyfmt("- win:  {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", stats().no_wintrades,
                    stats().sum_win / static_cast<double>(stats().no_wintrades), stats().sum_win)
            : pyfmt("- win:  {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", 0, 0.0, stats().sum_win);
    // sum_loss is kept positive, so the sign is turned for display. The number of losing trades
    // comes from the metrics, as the settlement counts only wins and all trades.
    const std::string s_loss =
        m.no_losstrades > 0
            ? pyfmt("- loss: {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", m.no_losstrades,
                    stats().sum_loss / static_cast<double>(m.no_losstrades), -stats().sum_loss)
            : pyfmt("- loss: {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", 0, 0.0, -stats().sum_loss);
    print(s_final);
    print(s_win);
    print(s_loss);
    if (on()) {
      log("\n" + s_final + "\n");
      log(s_win + "\n");
      log(s_loss + "\n");
    }
    const auto ts = static_cast<std::int64_t>(prices()(a_.idx_end, 0));
    const std::string enddate = format_localtime(ts, "%Y%m%d_%H:%M:%S");
    // Everything has been sold by now, so the cash balance is the whole equity.
    equity_ = balance_usdt_;
    // The closing row carries the time of row idx_end, one past the last candle, so it does not
    // repeat a row written in the loop. A run whose drawdown reached 0.5 gets none.
    if (on() && maxdd_ < 0.5) {
      prot_.csv_row({ts, enddate, equity_, balance_usdt_, std::int64_t{0}, i_range_,
                     buyandhold_btc_ * prices()(a_.idx_end, 2), "---"});
    }
    // The pointers refer to entries of coin_results_, which must not change before the list has
    // been written out below.
    const std::vector<const CoinResult*> coin_resultlist = cr_sort(coin_results_);
    print(pyfmt("Backtest needed {0:d} secs\n", static_cast<std::int64_t>(clock_.now() - starttime_)));
    if (on()) {
      prot_.close_csv();
      log(pyfmt("\nBacktest needed {0:d} secs\n\n", static_cast<std::int64_t>(clock_.now() - starttime_)));
      log("\nCoin Results:\n\n");
      for (const CoinResult* onecoin : coin_resultlist) {
        log(pyfmt("- {0:10s}: {1:3d} trades, total {2:6.0f}$, win {3:6.0f}$, loss {4:6.0f}$\n",
                  onecoin->pairname, onecoin->trades, onecoin->total, onecoin->win, onecoin->loss));
      }
      if (auto stratinfo = strat_.strat_getinfo("buysell")) {
        auto text = stratinfo->find("text");
        // This still runs inside the try block of run(), so a missing text also discards the
        // protocols.
        if (text == stratinfo->end() || !std::holds_alternative<std::string>(text->second)) {
          throw std::runtime_error("backtest run: the strategy's buy/sell overview has no text");
        }
        log("\n" + std::get<std::string>(text->second));
      }
      prot_.close_log();
    }
    std::cout.flush();
    ResultRecord result;
    result.insert_or_assign("equity", balance_usdt_);
    result.insert_or_assign("ath", ath_);
    result.insert_or_assign("maxdd", maxdd_);
    result.insert_or_assign("proffact", m.proffac);
    result.insert_or_assign("ulcer", m.ulcer);
    result.insert_or_assign("kelly", m.kelly);
    return result;
  }

  TradeStats& stats() { return state_.stats; }

  const BacktestSettings& st_;
  const PriceData& data_;
  RunState state_;
  TradeAbstractStrategy& strat_;
  StratConfig& paramset_;
  PairDict& pairdict_;
  const RunArgs& a_;
  const Clock& clock_;

  // Stays unopened unless use_csvlogfiles is 1.
  RunProtocol prot_;
  // Does not own the pairs; it is filled in setup_second_half and is empty before that.
  PairList coinlist_;
  PairList owned_;  // the stop-loss check's pairs, refilled at every candle
  QZPair* btcpair_ = nullptr;
  CoinResults coin_results_;
  RunMetrics metrics_;
  std::int64_t len_max_ = 0;
  std::int64_t candleseconds_ = 0;
  std::int64_t skip4buy_ = 1;
  std::int64_t skip4sell_ = 1;
  std::int64_t idx_ori_ = 0;
  bool check_stoploss_ = false;
  double equity_ = 0.0;
  double balance_usdt_ = 0.0;
  double ath_ = 0.0;
  double maxdd_ = 0.0;
  // Sum of the squared percentage distances from the high, handed to compute_run_metrics at the
  // end.
  double sumsq_ = 0.0;
  double buyandhold_btc_ = 0.0;
  double starttime_ = 0.0;
  std::int64_t i_ = 0;
  std::int64_t i_range_ = 0;
  // Empty until something asks for the current candle's time.
  std::optional<std::string> mydate_;
};

}  // namespace

// Built from the same table that setup_first_half walks through, so the check up front and the
// run's own check cover the same keys.
std::vector<SettingRule> run_setting_rules() {
  std::vector<SettingRule> rules;
  add_number_rules(rules, kRunSettingKeys);
  return rules;
}

ResultRecord dobacktest(const BacktestSettings& settings, const PriceData& data, TradeAbstractStrategy& strat,
                        StratConfig& paramset, PairDict& coinlist, const RunArgs& args, const Clock& clock) {
  // A new Run for each call means that no counter survives from one run to the next, even when the
  // caller passes the same strategy and pairs again.
  return Run(settings, data, strat, paramset, coinlist, args, clock).run();
}

}  // namespace qz::backtest
