// Simulated time for the bot's paper demo: every wait of the bot moves the
// shared simulated clock on at once and then runs the demo's tick (publishing the
// replay exchange's new hour, printing the chat, stopping after the demo's
// span). The clock is atomic; the tick runs under a mutex, since the bot's
// exchange client may wait on other threads too.
//
//   qz::sim::ManualClock clock(start);
//   qz::demo::SimulatedSleeper sleeper(clock, [&](double now) { market.publish(now); });
#pragma once

#include <functional>
#include <mutex>

#include "qzhelper/clock.h"
#include "qzsim/clock.h"

namespace qz::demo {

class SimulatedSleeper : public Sleeper {
 public:
  using Tick = std::function<void(double now)>;
  SimulatedSleeper(sim::ManualClock& clock, Tick tick) : clock_(clock), tick_(std::move(tick)) {}

  void sleep(double seconds) override {
    if (seconds > 0.0) clock_.advance(seconds);
    std::lock_guard lock(mutex_);
    if (tick_) tick_(clock_.now());
  }

 private:
  sim::ManualClock& clock_;
  Tick tick_;
  std::mutex mutex_;
};

}  // namespace qz::demo
