// Time, sleeping and chance behind small interfaces, so tests never wait and
// are repeatable.
//   qz::Sleeper& s = qz::default_sleeper(); s.sleep(3);
//   tests: qz::ScopedDefaultSleeper guard(&recording_sleeper);
#pragma once

#include <cstdint>
#include <random>

namespace qz {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock in epoch seconds.
  virtual double now() const = 0;
  // Seconds on a clock that is never set (its zero means nothing): what a
  // wait is counted on, so that the wall clock set back or forward neither
  // stretches nor cuts it. A clock whose wall time is never set is its own.
  virtual double monotonic() const { return now(); }
};

// A wait's end is kept on the monotonic clock (a step of the wall clock
// neither brings it back nor cuts it short) and shown on the wall clock as
// it stands now: the wall time a monotonic reading `mono` falls on, and back.
inline double wall_time_of(const Clock& clock, double mono) {
  return clock.now() + (mono - clock.monotonic());
}
inline double monotonic_of(const Clock& clock, double wall) {
  return clock.monotonic() + (wall - clock.now());
}

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(double seconds) = 0;
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Whole number in [lo, hi], both inclusive.
  virtual std::int64_t randint(std::int64_t lo, std::int64_t hi) = 0;
  // Float in [0, 1).
  virtual double random() = 0;
};

class SystemClock : public Clock {
 public:
  double now() const override;
  double monotonic() const override;  // std::chrono::steady_clock
};

class SystemSleeper : public Sleeper {
 public:
  void sleep(double seconds) override;
};

// Seedable generator (the backtester seeds it with 42).
class MersenneRandom : public RandomSource {
 public:
  explicit MersenneRandom(std::uint64_t seed = std::random_device{}()) : gen_(seed) {}
  std::int64_t randint(std::int64_t lo, std::int64_t hi) override;
  double random() override;
  void seed(std::uint64_t s) { gen_.seed(s); }

 private:
  std::mt19937_64 gen_;
};

// Process-wide defaults for code whose interface has no place for a clock or
// sleeper (for example a constructor that waits before ending the program).
// Tests swap them with the scoped guards below.
Clock& default_clock();
Sleeper& default_sleeper();
void set_default_clock(Clock* c);      // nullptr restores the system clock
void set_default_sleeper(Sleeper* s);  // nullptr restores the system sleeper

class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(Clock* c) { set_default_clock(c); }
  ~ScopedDefaultClock() { set_default_clock(nullptr); }
};
class ScopedDefaultSleeper {
 public:
  explicit ScopedDefaultSleeper(Sleeper* s) { set_default_sleeper(s); }
  ~ScopedDefaultSleeper() { set_default_sleeper(nullptr); }
};

}  // namespace qz
