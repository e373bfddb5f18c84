// qzbacktest: backtester and random-search parameter optimizer.
#include <csignal>
#include <string>
#include <vector>

#include "qzbacktest/driver.h"
#include "qzbacktest/interrupt.h"

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) fails with "File too large"
  // and is handled as any failed write (the run's unfinished files removed),
  // instead of the signal ending the process mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C pressed again and again while the run stops: the process still
  // ends with the run's status (130) instead of dying by the last signal.
  qz::backtest::take_stop_signals_until_exit();
  return qz::qzbacktest_main(std::vector<std::string>(argv, argv + argc));
}
