// Version labels and the default configuration file names.
#pragma once

#include <string>

namespace qz {

inline constexpr const char* QZBotVersion = "V0.8.0";
inline constexpr const char* QZBotVersion_long = "Corvane 08";
// The commit this build is made from, as the start, -h and --version name it:
// "3f2a1c0", "3f2a1c0 with changes not committed", or "unknown" (not built
// from a git clone).
std::string build_version();
// Configuration file used when the command line names none (working directory).
inline constexpr const char* BotConfig = "qzbot.ini";
inline constexpr const char* BacktestConfig = "qzbacktest.ini";
// Upper bound (inclusive, seconds) of the random delay of the stop-loss check
// after a candle start; the lower bound is the bot's own.
inline constexpr int QZRandomWaitTime = 60;

}  // namespace qz
