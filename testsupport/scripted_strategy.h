// A strategy whose answers a test writes down in advance, for the tests of
// the backtest engine: per candle time (of the newest "BTC/USDT" row) and
// mode ("stoploss", "sell", "buy") an order list, or no answer at all.
//
//   qz::testing::ScriptedStrategy s;
//   s.strat_loadconfigdict({{"candle_length", "1h"}, {"check_every4buy", "2h"},
//                           {"check_every4sell", "1h"}, {"len_max", "4"}});
//   s.answer(t0 + 3600, "buy", {qz::TradeOrder("BTC/USDT", "buy", -1.0, 0.0, 500.0, 0)});
//   s.no_answer(t0 + 7200, "sell");
//   ... run ...; s.calls -> {"stoploss@<t>", "sell@<t>", ...}
//
// Every call is recorded with the log handle it was given; a time and mode
// without a script entry answers with an empty list. "buysell" info counts the
// answered checks by mode, so the run log's overview is predictable.
// Header-only; a test that uses it links qzstrat_base.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/pyformat.h"
#include "qzstrat_base/strategy.h"

namespace qz::testing {

class ScriptedStrategy : public qz::TradeAbstractStrategy {
 public:
  void answer(std::int64_t time, const std::string& mode, qz::OrderList orders) {
    script_[{time, mode}] = std::move(orders);
  }
  void no_answer(std::int64_t time, const std::string& mode) { script_[{time, mode}] = std::nullopt; }

  // "<mode>@<time>" for every call, in call order.
  std::vector<std::string> calls;
  // The mode text of every call ("sell/backtest", ...).
  std::vector<std::string> strattypes;
  // The log handle of every call (nullptr when the run writes no protocols).
  std::vector<std::ostream*> logs;
  // Names of the owned pairs of every stop-loss call.
  std::vector<std::vector<std::string>> owned;
  // Keep calls, strattypes, logs and owned (off for benchmarks).
  bool record = true;
  // Answer the stop-loss checks with the inherited check (every strategy's
  // own) instead of the script.
  bool inherited_stoploss = false;
  // Answer "buysell" with no value (as the rebalancing strategy does).
  bool no_buysell_info = false;
  // Called at every strat_execute with the pair map, before the answer.
  std::function<void(qz::PairDict&)> on_execute;
  int clears = 0;
  int initbacktests = 0;

  std::optional<qz::InfoStore> strat_getinfo(const std::string& infotype) override {
    if (infotype != "buysell" || no_buysell_info) return std::nullopt;
    qz::BuySellCounts counts;
    if (auto it = stratinfo.find("buysell"); it != stratinfo.end()) {
      if (auto* c = std::get_if<qz::BuySellCounts>(&it->second)) counts = *c;
    }
    std::string text = "Overview about buys and sells:\n";
    for (const auto& [key, n] : counts) text += qz::pyfmt("{0:s}: {1:d}\n", key, n);
    qz::InfoStore info;
    info.insert_or_assign("text", text);
    info.insert_or_assign("buysell", counts);
    return info;
  }
  void strat_createinfos(qz::PairDict&) override {}
  qz::StratTimeTable strat_getcrontab() override {
    qz::StratTimeTable tt(config.at("candle_length").to_text(), config.at("check_every4buy").to_text(),
                          config.at("check_every4sell").to_text(), config.at("len_max").to_int("len_max"));
    candleseconds = tt.candleseconds;
    timetable = tt;
    return tt;
  }
  void strat_printparams(std::ostream& out) override {
    out << "Base Parameters:\n- strategy            = scripted\n";
    out << qz::pyfmt("- len_max             = {}\n", config.at("len_max").to_text());
  }
  qz::RangeTrends calc_rangetrends(qz::PairDict&) override { return {}; }
  void strat_clearstrat() override {
    TradeAbstractStrategy::strat_clearstrat();
    ++clears;
  }
  void strat_initbacktest(qz::PairDict&) override { ++initbacktests; }

  qz::OrderList strat_checkstoploss(const qz::PairList& ownedpairs, const std::string& strattype,
                                    std::ostream* logfile) override {
    if (record) {
      std::vector<std::string> names;
      for (const qz::QZPair* p : ownedpairs) names.push_back(p->getpairname());
      owned.push_back(std::move(names));
    }
    if (inherited_stoploss) return TradeAbstractStrategy::strat_checkstoploss(ownedpairs, strattype, logfile);
    if (logfile != nullptr) *logfile << "scripted stop-loss check\n";
    return play("stoploss", strattype, ownedpairs.empty() ? 0 : time_of(*ownedpairs.front()), logfile)
        .value_or(qz::OrderList{});
  }

  std::optional<qz::OrderList> strat_execute(qz::PairDict& pairdict, const std::string& strattype,
                                             std::ostream* logfile) override {
    if (on_execute) on_execute(pairdict);
    const std::string mode = strattype.find("sell") != std::string::npos ? "sell" : "buy";
    auto result = play(mode, strattype, time_of(pairdict.at("BTC/USDT")), logfile);
    if (result && strattype.find("backtest") != std::string::npos) {
      auto& slot = stratinfo["buysell"];
      if (!std::holds_alternative<qz::BuySellCounts>(slot)) slot = qz::BuySellCounts{};
      std::get<qz::BuySellCounts>(slot)[mode] += 1;
    }
    return result;
  }

 private:
  static std::int64_t time_of(const qz::QZPair& pair) { return pair.getlastprices().time; }

  std::optional<qz::OrderList> play(const std::string& mode, const std::string& strattype, std::int64_t time,
                                    std::ostream* logfile) {
    if (record) {
      calls.push_back(mode + "@" + std::to_string(time));
      strattypes.push_back(strattype);
      logs.push_back(logfile);
    }
    auto it = script_.find({time, mode});
    if (it == script_.end()) return qz::OrderList{};
    return it->second;
  }

  std::map<std::pair<std::int64_t, std::string>, std::optional<qz::OrderList>> script_;
};

}  // namespace qz::testing
