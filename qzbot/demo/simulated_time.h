// Simulated time for the bot's paper demo: every wait of the bot moves the
// shared fake clock on at once and then runs the demo's tick (publishing the
// replay exchange's new hour, printing the chat, stopping after the demo's
// span). The clock is atomic; the tick runs under a mutex, since the bot's
// exchange client may wait on other threads too.
//
//   qz::testing::FakeClock clock(start);
//   qz::demo::SimulatedSleeper sleeper(clock, [&](double now) { market.publish(now); });
#pragma once

#include <functional>
#include <mutex>

#include "qzhelper/clock.h"
#include "testsupport/fakes.h"

namespace qz::demo {

class SimulatedSleeper : public Sleeper {
 public:
  using Tick = std::function<void(double now)>;
  SimulatedSleeper(testing::FakeClock& clock, Tick tick) : clock_(clock), tick_(std::move(tick)) {}

  void sleep(double seconds) override {
    if (seconds > 0.0) clock_.advance(seconds);
    std::lock_guard lock(mutex_);
    if (tick_) tick_(clock_.now());
  }

 private:
  testing::FakeClock& clock_;
  Tick tick_;
  std::mutex mutex_;
};

}  // namespace qz::demo
