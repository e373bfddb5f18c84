// Fake clock, recording sleeper and scripted random source for tests.
//   qz::testing::FakeClock clock(1700000000.0); clock.advance(60);
//   qz::testing::RecordingSleeper sl; ... EXPECT_EQ(sl.calls, (std::vector<double>{3}));
#pragma once

#include <atomic>
#include <deque>
#include <vector>

#include "qzhelper/clock.h"

namespace qz::testing {

class FakeClock : public qz::Clock {
 public:
  explicit FakeClock(double t = 0.0) : t_(t) {}
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }
  void advance(double dt) { t_.fetch_add(dt); }

 private:
  // Atomic: loopback fakes read the clock on their server threads.
  std::atomic<double> t_;
};

// Records every wait and, when given a clock, moves it on by the waited time.
class RecordingSleeper : public qz::Sleeper {
 public:
  explicit RecordingSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  void sleep(double seconds) override {
    calls.push_back(seconds);
    if (clock_) clock_->advance(seconds);
  }
  std::vector<double> calls;

 private:
  FakeClock* clock_;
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
