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
// it names one of the bot's). Placeholders of the secrets file are not judged.
KnownSettings known_settings(const IniConfig& config);

// Throws ConfigError naming file, section, key and value for the first
// setting `known` marks as a number or a whole number whose value reads as a
// number that is not finite ("nan", "inf", as Python's float() reads them).
void refuse_numbers_not_finite(const IniConfig& config, const KnownSettings& known,
                               const std::string& configfile);

// Throws ConfigError, in the backtester's words, for the first key that the
// strategy [common] `strategy` names (one of the bot's) needs and its section
// lacks: a run without it would fail at every check.
// A key of [common] the bot reads at every start (dustlimit_usdt, ...)
// that is missing is refused with the file, naming a near miss among the
// section's keys ("The section has 'dustlimt_usdt' - a misspelling of
// it?"): before the store is made and before the chat hears of the bot.
void refuse_missing_common_keys(const IniConfig& config, const std::string& configfile);
void refuse_missing_strategy_keys(const IniConfig& config, const std::string& configfile);

// Throws ConfigError for a strategy [common] names that the bot does not run,
// and for the first section the bot reads that the file lacks ([common],
// [telegram], [exchange], [database], [debug] and the strategy's), naming
// the section of the file that most likely means it ("did you mean
// [quadreg]?"). A file without [common] or its `strategy` is named where
// they are read.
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
