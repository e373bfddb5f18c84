/*
 * Cuts an armed wait into short steps, checking for a stop before and after each one.
 */
#include "qzbot/internal/stop_aware_sleeper.h"

#include <algorithm>

#include "qzbot/internal/step_failure.h"
#include "qzbot/start/signals.h"

namespace qz::bot {

void StopAwareSleeper::check() {
  if (!stopped_ && !stop_pending()) return;
  if (!stopped_) {
    // Set before the call, so on_stop_ runs once even if it throws or waits here itself.
    stopped_ = true;
    if (on_stop_) on_stop_();
  }
  throw BotStopped();
}

void StopAwareSleeper::sleep(double seconds) {
  if (!armed_) {
    inner_.sleep(seconds);
    return;
  }
  check();
  for (double left = seconds; left > 0.0;) {
    const double step = std::min(left, kStep);
    inner_.sleep(step);
    left -= step;
    check();
  }
}

}  // namespace qz::bot
