// The keys each strategy's runs read that no program supplies: the leading
// columns of the backtester's parameter and result files, and the keys whose
// absence both programs refuse when they load their file, before anything
// runs (the backtester before its first file, the bot before its chat).
//
//   if (auto why = qz::missing_strategy_key(ini.at("quadreg"), "quadreg", "qzbot.ini"))
//     throw qz::ConfigError(*why);
//   // "section [quadreg] of 'qzbot.ini' misses the key 'sl_usage', which the
//   //  strategy needs. The section has 'sl_usag' - a misspelling of it?"
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzhelper/ordered_map.h"

namespace qz {

// The fixed leading columns of a strategy's parameter and result files, in
// their order; throws std::invalid_argument for a strategy without a list.
const std::vector<std::string>& strategy_columns(const std::string& strategy);

// Keys the strategy reads during a run, beyond what the program supplies.
std::vector<std::string> required_strategy_keys(const std::string& strategy);

// Keys the strategy reads only when a set holds another: (the key held, the
// key it needs then). The range-index strategy reads ema_long whenever
// ma3_long is set.
std::vector<std::pair<std::string, std::string>> conditional_strategy_keys(const std::string& strategy);

// The first key of required_strategy_keys(strategy) that `section` lacks,
// then the first that conditional_strategy_keys says it needs, told as a
// sentence naming section, file and key ("..., which the strategy needs with
// 'ma3_long'"), and the section's key that looks like a misspelling of it
// when there is one; nothing when no key is missing.
std::optional<std::string> missing_strategy_key(const IniSection& section, const std::string& strategy,
                                                const std::string& configfile);

}  // namespace qz
