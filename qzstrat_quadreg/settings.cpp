#include "qzstrat_quadreg/settings.h"

#include "qzstrat_quadreg/quadreg_strategy.h"

namespace qz {

namespace quadreg {

void RangeKeyFields::resolve(const StratConfig& config) {
  for (NumberSetting* s :
       {&trend, &maxcoins, &trend_sell, &trend_buy, &trend_min_r2, &difftrend_btc, &difftrend_pair})
    s->resolve(config);
}

void Settings::resolve(const StratConfig& config) {
  sell_all_at_dump.resolve(config);
  bear_trend_sell.resolve(config);
  bull.resolve(config);
  side.resolve(config);
}

}  // namespace quadreg

void TradeQuadRegStrategy::resolve_settings() {
  TradeAbstractStrategy::resolve_settings();
  settings_.resolve(config);
}

}  // namespace qz
