// The message of the error a strategy operation throws for one setting
// removed or changed, checked for a table of such changes.
//
//   qz::testing::expect_setting_errors(strat.config, [&] { check(); },
//       {{"sl_loss", std::nullopt, qz::testing::missing_setting("strat_checkstoploss", "sl_loss")},
//        {"sl_loss", qz::Value("x"), "could not convert string to float: 'x' (setting 'sl_loss')"}});
// Header-only; a test that uses it links qzstrat_base.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/strategy_types.h"

namespace qz::testing {

struct SettingErrorCase {
  const char* key;
  std::optional<Value> value;  // none: the key is removed
  std::string message;         // "no error" where the operation runs through
};

// The message of a setting that `who` reads and the configuration lacks.
inline std::string missing_setting(const std::string& who, const std::string& key) {
  return who + ": setting '" + key + "' is missing from the strategy's configuration";
}

// Runs `run` once per case with that change made to `config`, which each case
// gets back unchanged.
template <class Run>
void expect_setting_errors(StratConfig& config, Run&& run, const std::vector<SettingErrorCase>& cases) {
  const StratConfig saved = config;
  for (const auto& c : cases) {
    if (c.value)
      config.insert_or_assign(c.key, *c.value);
    else
      config.erase(c.key);
    std::string message = "no error";
    try {
      run();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.key << " = " << (c.value ? c.value->to_text() : "(none)");
    config = saved;
  }
}

}  // namespace qz::testing
