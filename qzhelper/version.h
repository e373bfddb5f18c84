// Version labels and the default configuration file names.
#pragma once

namespace qz {

inline constexpr const char* QZBotVersion = "V0.8.0";
inline constexpr const char* QZBotVersion_long = "Corvane 08";
// Configuration file used when the command line names none (working directory).
inline constexpr const char* BotConfig = "qzbot.ini";
inline constexpr const char* BacktestConfig = "qzbacktest.ini";
// Upper bound (inclusive, seconds) of the random delay of the stop-loss check
// after a candle start; the lower bound is the bot's own.
inline constexpr int QZRandomWaitTime = 60;

}  // namespace qz
