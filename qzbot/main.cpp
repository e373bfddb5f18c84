// qzbot: the trading bot program. See qzbot/entry.h.
#include "qzbot/start/entry.h"

int main(int argc, char** argv) {
  qz::SystemSleeper sleeper;
  return qz::qzbot_process(argc, argv, sleeper);
}
