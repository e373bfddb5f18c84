/*
 * Reads settings into typed fields, so that a check can take a number without a lookup by name. A
 * reading that throws is swallowed and only leaves its flag down; the getter then repeats the read
 * by name, where the error surfaces. The getters do not compare revisions, so resolve has to run
 * again after a change of the settings.
 */
#include "qzstrat_base/typed_settings.h"

#include "qzstrat_base/reinvest.h"

namespace qz {

void NumberSetting::resolve(const StratConfig& config) {
  // Both flags fall first, so a key erased since the last call does not leave its old number in
  // use.
  float_ok_ = false;
  int_ok_ = false;
  auto it = config.find(key_.name(), key_.hash());
  if (it == config.end()) return;
  // A reading that fails is left to the read by name at the check, which
  // fails there as it always did.
  try {
    float_ = it->second.to_float(key_.name());
    float_ok_ = true;
  } catch (...) {  // NOLINT(bugprone-empty-catch): the check's read throws it again
  }
  // Tried apart from the float reading, so that one may fail and the other still be kept.
  try {
    int_ = it->second.to_int(key_.name());
    int_ok_ = true;
  } catch (...) {  // NOLINT(bugprone-empty-catch): the check's read throws it again
  }
}

void SwitchSetting::resolve(const StratConfig& config) {
  auto it = config.find(key_.name(), key_.hash());
  // Kept apart from yes_: a key holding "no" is present without being yes, and require throws only
  // for an absent one.
  present_ = it != config.end();
  yes_ = setting_is_yes(config, key_);
}

void ReinvestSetting::resolve(const StratConfig& config) {
  ok_ = false;
  try {
    value_ = reinvest_setting(config);
    ok_ = true;
  } catch (...) {  // NOLINT(bugprone-empty-catch): the check's read throws it again
  }
}

double ReinvestSetting::get(const StratConfig& config) const {
  return ok_ ? value_ : reinvest_setting(config);
}

void CommonSettings::resolve(const StratConfig& config) {
  for (NumberSetting* s : {&equity,
                           &balance_usdt,
                           &startbalance_usdt,
                           &dustlimit_usdt,
                           &len_min,
                           &len_max,
                           &len_short_min,
                           &len_short_max,
                           &trend_short_min_r2,
                           &trend_short_drop_limit,
                           &market_bull_trend,
                           &market_side_trend,
                           &market_bear_trend,
                           &buyshare,
                           &bull_maxcoins,
                           &side_maxcoins,
                           &sl_candlecount,
                           &sl_side_tp,
                           &sl_skipcandles,
                           &sl_loss,
                           &sl_side_sl,
                           &sl_factor})
    s->resolve(config);
  // sl_skipcandles and sl_factor are resolved twice, above as numbers and here for their presence.
  for (SwitchSetting* s : {&sl_usage, &sl_useatr, &sl_skipcandles_set, &sl_factor_set}) s->resolve(config);
  reinvest.resolve(config);
}

bool CommonSettings::resolve_account(const StratConfig& config, SettingKey key) {
  for (NumberSetting* s : {&equity, &balance_usdt}) {
    // The hash rules out most keys cheaply; the name then settles a collision.
    if (s->key().hash() == key.hash() && s->key().name() == key.name()) {
      s->resolve(config);
      return true;
    }
  }
  // startbalance_usdt ends here too, as only equity and balance_usdt are tried.
  return false;
}

}  // namespace qz
