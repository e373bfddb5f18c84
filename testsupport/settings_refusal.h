// The settings check of a strategy over one set with one value changed:
// "ok", or "<key>=<value>" of the setting it refuses.
//
//   EXPECT_EQ(qz::testing::settings_refusal(strat, config, "sl_loss", "5"), "sl_loss=5");
//   qz::testing::expect_refusals(strat, config, {{"sl_loss", "5", "sl_loss=5"}, {"sl_loss", "-5", "ok"}});
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy.h"

namespace qz::testing {

inline std::string settings_refusal(const TradeAbstractStrategy& strat, StratConfig set,
                                    const std::string& key, const Value& value) {
  set.insert_or_assign(key, value);
  try {
    strat.strat_checksettings(settings_grid(set));
  } catch (const SettingsError& e) {
    return e.key() + "=" + e.value();
  }
  return "ok";
}

struct RefusalCase {
  const char* key;
  Value value;
  const char* refused;  // "ok" or "<key>=<value>"
};

inline void expect_refusals(const TradeAbstractStrategy& strat, const StratConfig& set,
                            const std::vector<RefusalCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(settings_refusal(strat, set, c.key, c.value), c.refused) << c.key << " = " << c.value.to_text();
}

}  // namespace qz::testing
