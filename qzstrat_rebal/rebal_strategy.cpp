// Set-up faces of the strategy, its trend passes and the order hooks that
// never make orders.
#include "qzstrat_rebal/rebal_strategy.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzhelper/strings.h"
#include "qzstrat_base/ema_track.h"
#include "qzstrat_base/param_listing.h"
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy_setup.h"
#include "qzstrat_rebal/portfolio_targets.h"
#include "qzstrat_rebal/rebal_lib.h"

namespace qz {

std::optional<InfoStore> TradeRebalStrategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::not_answered);
}

void TradeRebalStrategy::strat_createinfos(PairDict& /*pairdict*/) { stratinfo = InfoStore{}; }

StratTimeTable TradeRebalStrategy::strat_getcrontab() { return set_timetable(*this); }

std::vector<SettingRule> TradeRebalStrategy::strat_settingrules() const {
  std::vector<SettingRule> rules;
  add_window_rules(rules, kLinearSearchNarrow);
  // The portfolio's targets, as each check asks them of its pairs
  // (strat_check_shares); the stable coin's share is a limit.
  using Values = std::vector<const Value*>;
  rules.push_back(SettingRule::own(
      {"coin_stable"}, [](const Values& v) { return rebal::stable_coin_fault(setting_text(*v[0])); }));
  rules.push_back(SettingRule::own({"coins_var"}, [](const Values& v) {
    return rebal::coins_fault(rebal::portfolio_coins(setting_text(*v[0])), nullptr);
  }));
  rules.push_back(SettingRule::own({"coins_var", kTradedPairsKey}, [](const Values& v) {
    const std::vector<std::string> pairs = split(setting_text(*v[1]), " ");
    return rebal::coins_fault(rebal::portfolio_coins(setting_text(*v[0])), [&](const std::string& coin) {
      return std::any_of(pairs.begin(), pairs.end(),
                         [&](const std::string& p) { return coinname_of(p) == coin; });
    });
  }));
  // The range coins are a program's setting, checked when it gives them.
  rules.push_back(SettingRule::own(
      {"rangelist"}, [](const Values& v) { return rebal::rangelist_fault(setting_text(*v[0])); }));
  return rules;
}

std::vector<SettingLimit> TradeRebalStrategy::strat_settinglimits() const {
  static constexpr SettingLimit kOwn[] = {
      {"ema_short", SettingLimit::whole_from(1), "is no window length (a whole number from 1)"},
      {"coin_stable_share", SettingLimit::between(0, 100), "must be a percentage from 0 to 100"}};
  std::vector<SettingLimit> limits = TradeAbstractStrategy::strat_settinglimits();
  add_limits(limits, kOwn);
  return limits;
}

std::vector<KnownSetting> TradeRebalStrategy::strat_settingkeys() const {
  using enum SettingForm;
  // Its own stop-loss check places nothing: the stop distances are checked
  // (strat_settingrules) and listed only.
  static constexpr KnownSetting kOwn[] = {{"market_bull_trend", number},
                                          {"market_side_trend", number},
                                          {"market_bear_trend", number},
                                          {"coin_stable"},
                                          {"coin_stable_share", number},
                                          {"coins_var"},
                                          {"coins_max_diff", number},
                                          {"use_drop_check", yes_no},
                                          {"ema_short", whole},
                                          {"sl_loss"},
                                          {"sl_side_sl"},
                                          {"sl_candlecount"},
                                          {"sl_useatr"},
                                          {"sl_loss_bull"}};
  std::vector<KnownSetting> keys;
  add_keys(keys, kTimeTableKeys);
  add_keys(keys, kCacheSwitchKeys);
  add_keys(keys, kRangeCoinKeys);
  add_keys(keys, kAccountKeys);
  add_keys(keys, kOwn);
  add_listing_keys(keys, listing::kSkipCandles);
  return keys;
}

void TradeRebalStrategy::strat_clearstrat() {
  TradeAbstractStrategy::strat_clearstrat();
  rangeidx.clear();
}

OrderList TradeRebalStrategy::strat_checkstoploss(const PairList& /*ownedpairs*/,
                                                  const std::string& /*strattype*/,
                                                  std::ostream* /*logfile*/) {
  return {};
}

OrderList TradeRebalStrategy::strat_takeprofit(PairDict& /*pairdict*/, const std::string& /*strattype*/,
                                               std::ostream* /*logfile*/) {
  return {};
}

RangeTrends TradeRebalStrategy::calc_rangetrends(PairDict& pairdict) {
  const RangeCoinPass pass{rebal::checktrend_lin, ShortTrendRule::trend_below_limit, "qzstrat_rebal",
                           &rangeidx};
  return calc_rangecoin_trends(*this, pairdict, pass);
}

void TradeRebalStrategy::calc_indis(PairDict& pairdict) {
  const std::int64_t n = setting_int(config, "ema_short");
  for (auto it = pairdict.begin(); it != pairdict.end(); ++it) {
    // In place: the averages grow by one per candle, and copying them in and
    // out at every check would make a run's cost grow with its square.
    StratPairData& data = pairdata[it->first];
    if (!data.ema_short) data.ema_short.emplace();
    extend_ema(it->second, n, *data.ema_short);
  }
}

}  // namespace qz
