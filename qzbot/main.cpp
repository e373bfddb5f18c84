// qzbot: the trading bot program. See qzbot/entry.h.
#include <string>
#include <vector>

#include "qzbot/entry.h"

int main(int argc, char** argv) {
  qz::forbid_core_dumps();
  std::vector<std::string> args(argv, argv + argc);
  qz::SystemClock clock;
  qz::SystemSleeper sleeper;
  qz::MersenneRandom random;
  qz::BotEnvironment env;
  env.clock = &clock;
  env.sleeper = &sleeper;
  env.random = &random;
  return qz::qzbot_program(args, env);
}
