// Reading the bot's configuration map: a missing section or key is a
// ConfigError that names both (never the value). And every key the bot and
// its parts read, for the warnings about the others (known_settings.h).
#pragma once

#include <string>

#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzstrat_base/strategy_types.h"

namespace qz::bot {

IniSection& section(IniConfig& config, const std::string& name);
const std::string& setting(IniConfig& config, const std::string& section_name, const std::string& key);

// The keys the bot reads in its sections, those of the bridge, the store,
// the exchange account and of the strategy [common] `strategy` names (when
// it names one of the bot's), with those it needs (apipassphrase when the
// exchange is KuCoin). Placeholders of the secrets file are not judged.
KnownSettings known_settings(const IniConfig& config);

// Throws ConfigError naming file, section, key and value for the first
// setting `known` marks as a number or a whole number whose value reads as a
// number that is not finite ("nan", "inf", as Python's float() reads them).
void refuse_numbers_not_finite(const IniConfig& config, const KnownSettings& known,
                               const std::string& configfile);

// Throws ConfigError naming the file for the first key that a section the
// bot reads lacks and `known` marks as needed, with the near miss among the
// section's keys that nothing reads ("section [exchange] of 'qzbot.ini'
// misses the key 'whitelist', which the bot needs. The section has
// 'whitelst' - a misspelling of it?"); then for the first key the strategy
// [common] `strategy` names (one of the bot's) needs, in the backtester's
// words. Sections that are missing are refuse_missing_sections' to name.
void refuse_missing_keys(const IniConfig& config, const KnownSettings& known, const std::string& configfile);

// Throws ConfigError for a strategy [common] names that the bot does not run,
// and for the first section the bot reads that the file lacks ([common],
// [telegram], [exchange], [database], [debug] and the strategy's), naming
// the section of the file that most likely means it ("did you mean
// [quadreg]?"). A missing `strategy` is refuse_missing_keys' to name.
void refuse_missing_sections(const IniConfig& config, const std::string& configfile);

// Throws ConfigError naming file, section, key and value for the first
// setting of the strategy [common] `strategy` names (one of the bot's) that
// the strategy cannot run with (strat_checksettings): the check the
// construction makes, made when the file is read, before the chat or the
// exchange hear of the bot.
void refuse_strategy_settings(const IniConfig& config, const std::string& configfile);

// A strategy's settings as the strategy takes them: its section's texts.
StratConfig strategy_config(const IniSection& section);

// "configuration: unknown strategy 'x' in section [common] (known: quadreg, ma3)".
std::string unknown_strategy_text(const std::string& strategy);

}  // namespace qz::bot
