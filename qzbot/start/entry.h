// The bot program's entry, run in-process: command line, configuration and
// secrets, log file, the one QZBot, its run, and the exit code.
//
//   qz::BotEnvironment env{&clock, &sleeper, &random};
//   int code = qz::qzbot_program({"qzbot", "-c", "my.ini"}, env);
//
// Exit codes: 0 after /shutdown and after a stop signal from outside
// (SIGTERM, SIGINT) that ended cleanly, 99 after /restart, 1 on every other
// end, 2 when the configuration file is missing; 0 after the usage ("-h").
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "qzbot/qzbot.h"

namespace qz {

namespace bot {
// The exit code that the run ends with; the remote commands set 0 or 99.
inline std::atomic<int> exitcode{0};
}  // namespace bot

// The bot's memory holds the exchange keys and the chat token: no core file
// is written and no other process of the user may read its memory
// (RLIMIT_CORE 0, not dumpable). The program calls it first; a failure is
// printed as a warning.
void forbid_core_dumps();

// The configuration file name the command line selects.
std::string configfile_from_args(const std::vector<std::string>& sysargv);

// What the bot's start refuses of a configuration read from `configfile`
// before it claims a file or says a word to the chat or the exchange: a
// section or a key it needs missing (named with the near miss the file
// holds), a number that is not finite, a setting the strategy cannot run
// with, and what the exchange account refuses. Throws ConfigError (or
// OperationalException for an exchange no client serves) naming the file;
// the secrets file is not merged. The paper demo checks its file with it
// before it builds its market and chat.
void check_configuration(const IniConfig& config, const std::string& configfile);

// `main` of the bot: returns the exit code; a missing configuration file ends
// it at once with ExitRequest{2}, a help word ("-h", "--help") anywhere on
// the command line with the usage and ExitRequest{0}.
int qzbot_main(const std::vector<std::string>& sysargv, BotEnvironment env);

// The program block: runs qzbot_main, prints the last line and returns the
// process's exit code (2 without that line for a missing configuration file).
int qzbot_program(const std::vector<std::string>& sysargv, BotEnvironment env);

// The process: core dumps off, the system clock and random source, the
// program block over argv. `sleeper` is the system sleeper in the bot's
// `main`; the exit-code tests start a build of it whose pauses do not wait.
int qzbot_process(int argc, char** argv, Sleeper& sleeper);

}  // namespace qz
