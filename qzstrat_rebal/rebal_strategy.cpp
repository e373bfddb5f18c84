// Set-up faces of the strategy, its trend passes and the order hooks that
// never make orders.
#include "qzstrat_rebal/rebal_strategy.h"

#include <string>

#include "qzstrat_base/ema_track.h"
#include "qzstrat_base/param_listing.h"
#include "qzstrat_base/range_coins.h"
#include "qzstrat_base/settings_access.h"
#include "qzstrat_base/strategy_setup.h"
#include "qzstrat_rebal/rebal_lib.h"

namespace qz {

std::optional<InfoStore> TradeRebalStrategy::strat_getinfo(const std::string& infotype) {
  return strategy_info(*this, infotype, kDisplayName, kDetails, BuySellInfo::not_answered);
}

void TradeRebalStrategy::strat_createinfos(PairDict& /*pairdict*/) { stratinfo = InfoStore{}; }

StratTimeTable TradeRebalStrategy::strat_getcrontab() {
  return set_timetable(*this);
}

std::vector<SettingRule> TradeRebalStrategy::strat_settingrules() const {
  std::vector<SettingRule> rules;
  add_window_rules(rules, kLinearSearchNarrow);
  rules.push_back(SettingRule::whole_at_least("ema_short", 1, "is no window length (a whole number from 1)"));
  add_stoploss_rules(rules, /*trend_fit=*/false);
  return rules;
}

std::vector<KnownSetting> TradeRebalStrategy::strat_settingkeys() const {
  // Its own stop-loss check places nothing: the stop distances are checked
  // (strat_settingrules) and listed only.
  static constexpr KnownSetting kOwn[] = {
      {"market_bull_trend"}, {"market_side_trend"}, {"market_bear_trend"}, {"coin_stable"},
      {"coin_stable_share"}, {"coins_var"}, {"coins_max_diff"}, {"use_drop_check", SettingForm::yes_no},
      {"ema_short"}, {"sl_loss"}, {"sl_side_sl"}, {"sl_candlecount"}, {"sl_useatr"}, {"sl_loss_bull"}};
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

OrderList TradeRebalStrategy::strat_checkstoploss(const PairList& /*ownedpairs*/, const std::string& /*strattype*/,
                                                  std::ostream* /*logfile*/) {
  return {};
}

OrderList TradeRebalStrategy::strat_takeprofit(PairDict& /*pairdict*/, const std::string& /*strattype*/,
                                               std::ostream* /*logfile*/) {
  return {};
}

RangeTrends TradeRebalStrategy::calc_rangetrends(PairDict& pairdict) {
  const RangeCoinPass pass{rebal::checktrend_lin, ShortTrendRule::trend_below_limit, "qzstrat_rebal", &rangeidx};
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
