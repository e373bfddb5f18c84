// The smallest concrete strategy: the six abstract operations do nothing, so a
// test can drive the shared base operations (settings, info store, pair data,
// range, stop-loss checks) on their own.
//   qz::testing::MinimalStrategy s;  s.strat_loadconfigdict({{"sl_usage", "yes"}});
// Header-only; a test that uses it links qzstrat_base.
#pragma once

#include "qzstrat_base/strategy.h"

namespace qz::testing {

class MinimalStrategy : public qz::TradeAbstractStrategy {
 public:
  std::optional<qz::InfoStore> strat_getinfo(const std::string&) override { return std::nullopt; }
  void strat_createinfos(qz::PairDict&) override {}
  qz::StratTimeTable strat_getcrontab() override {
    qz::StratTimeTable tt("1h", "1h", "1h", 48);
    candleseconds = tt.candleseconds;
    timetable = tt;
    return tt;
  }
  void strat_printparams(std::ostream&) override {}
  qz::RangeTrends calc_rangetrends(qz::PairDict&) override { return {}; }
  std::optional<qz::OrderList> strat_execute(qz::PairDict&, const std::string&, std::ostream*) override {
    return std::nullopt;
  }
};

}  // namespace qz::testing
