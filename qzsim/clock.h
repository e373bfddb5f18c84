// A clock that moves only when told to: the simulated time of the paper demo
// and of the tests. The simulated exchange and chat read it on their server
// threads, so it is atomic.
//   qz::sim::ManualClock clock(1'700'000'000.0);
//   clock.advance(60);  clock.set(1'700'003'600.0);
#pragma once

#include <atomic>

#include "qzhelper/clock.h"

namespace qz::sim {

class ManualClock : public qz::Clock {
 public:
  explicit ManualClock(double t = 0.0) : t_(t) {}
  double now() const override { return t_.load(); }
  void set(double t) { t_.store(t); }
  void advance(double dt) { t_.fetch_add(dt); }

 private:
  std::atomic<double> t_;
};

}  // namespace qz::sim
