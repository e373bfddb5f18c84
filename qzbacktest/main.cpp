// qzbacktest: backtester and random-search parameter optimizer.
#include <string>
#include <vector>

#include "qzbacktest/driver.h"
#include "qzbacktest/interrupt.h"

int main(int argc, char** argv) {
  // Ctrl-C pressed again and again while the run stops: the process still
  // ends with the run's status (130) instead of dying by the last signal.
  qz::backtest::take_stop_signals_until_exit();
  return qz::qzbacktest_main(std::vector<std::string>(argv, argv + argc));
}
