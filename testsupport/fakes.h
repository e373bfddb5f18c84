// Recording sleeper and scripted random source for tests (the clock they move
// is the simulated one, qzsim/clock.h).
//   qz::sim::ManualClock clock(1700000000.0);
//   qz::testing::RecordingSleeper sl(&clock); ... EXPECT_EQ(sl.calls, (std::vector<double>{3}));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "qzhelper/clock.h"
#include "qzsim/clock.h"

namespace qz::testing {

// Records every wait and, when given a clock, moves it on by the waited time.
class RecordingSleeper : public qz::Sleeper {
 public:
  explicit RecordingSleeper(sim::ManualClock* clock = nullptr) : clock_(clock) {}
  void sleep(double seconds) override {
    calls.push_back(seconds);
    if (clock_) clock_->advance(seconds);
    if (on_sleep) on_sleep(seconds);
  }
  std::vector<double> calls;
  // What changes in the world during a wait (a book that falls), after the
  // clock has moved.
  std::function<void(double)> on_sleep;

 private:
  sim::ManualClock* clock_;
};

// Returns scripted values first, then falls back to a seeded generator.
class ScriptedRandom : public qz::RandomSource {
 public:
  std::int64_t randint(std::int64_t lo, std::int64_t hi) override {
    if (!ints.empty()) {
      auto v = ints.front();
      ints.pop_front();
      return v;
    }
    return fallback_.randint(lo, hi);
  }
  double random() override {
    if (!floats.empty()) {
      auto v = floats.front();
      floats.pop_front();
      return v;
    }
    return fallback_.random();
  }
  std::deque<std::int64_t> ints;
  std::deque<double> floats;

 private:
  qz::MersenneRandom fallback_{42};
};

}  // namespace qz::testing
