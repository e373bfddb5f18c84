/*
 * Picks the assumed market range by trying the rows from bull down to bear and filling in the
 * limits of the first that holds. The order matters, since a trend high enough for bull also
 * passes the lower limits.
 */
#include "qzstrat_quadreg/info_range.h"

#include "qzstrat_quadreg/settings.h"

namespace qz {

namespace {

InfoRange range_from_settings(const StratConfig& config, const char* name, const char* prefix) {
  const std::string p(prefix);
  InfoRange r;
  r.name = name;
  r.trend_buy = quadreg::setting_float(config, p + "_trend_buy");
  r.trend_sell = quadreg::setting_float(config, p + "_trend_sell");
  r.trend_min_r2 = quadreg::setting_float(config, p + "_trend_min_r2");
  return r;
}

}  // namespace

InfoRange guess_info_range(const StratConfig& config, double trend_all, double trend_all_short,
                           double bull_trend, double side_trend, double bear_trend, double drop_limit) {
  const bool not_dropping = trend_all_short >= drop_limit;
  if (trend_all >= bull_trend && not_dropping) return range_from_settings(config, "bull", "bull");
  if (trend_all >= side_trend && not_dropping) return range_from_settings(config, "side", "side");
  // There are no bear buy or r2 settings: a mild bear market borrows the side ones.
  if (trend_all >= bear_trend && not_dropping) return range_from_settings(config, "bear", "side");
  // Reached by a trend below bear_trend, but also by a dropping short trend: with drop_limit -1.0,
  // a short trend of -1.0001 ends here even if trend_all is 1.0.
  InfoRange r;
  r.name = "bear";
  r.trend_buy = 99.9;
  r.trend_sell = quadreg::setting_float(config, "bear_trend_sell");
  r.trend_min_r2 = 1.0;
  return r;
}

}  // namespace qz
