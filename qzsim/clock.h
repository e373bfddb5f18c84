// A clock that moves only when told to: the simulated time of the paper demo
// and of the tests. The simulated exchange and chat read it on their server
// threads, so it is atomic. An OffsetClock reads another clock off by a
// number of seconds: a service whose clock differs from this computer's.
// A ManualClock may keep its time in memory it is given (a mapping that other
// processes share): all of them then read and move one time. `set` and
// `advance` are time passing; `step` sets the wall clock alone, as a user or
// a time service sets a computer's clock, and leaves its monotonic time.
//   qz::sim::ManualClock clock(1'700'000'000.0);
//   clock.advance(60);  clock.set(1'700'003'600.0);
//   clock.step(-7200);   // now() two hours back, monotonic() unchanged
//   qz::sim::ManualClock shared(*time_in_shared_memory);   // std::atomic<double>
//   qz::sim::OffsetClock chat(clock, 30.0);   // 30 s ahead of `clock`
#pragma once

#include <atomic>

#include "qzhelper/clock.h"

namespace qz::sim {

class ManualClock : public qz::Clock {
 public:
  explicit ManualClock(double t = 0.0) : own_(t) {}
  // The time lives in `shared`, which must outlive the clock; across
  // processes only while the atomic is lock-free (address-free).
  explicit ManualClock(std::atomic<double>& shared) : t_(&shared) {}
  static_assert(std::atomic<double>::is_always_lock_free);
  double now() const override { return t_->load(); }
  double monotonic() const override { return t_->load() - stepped_.load(); }
  void set(double t) { t_->store(t); }
  void advance(double dt) { t_->fetch_add(dt); }
  void step(double dt) {
    stepped_.fetch_add(dt);
    t_->fetch_add(dt);
  }

 private:
  std::atomic<double> own_{0.0};
  std::atomic<double>* t_ = &own_;
  // What the steps moved the wall clock by, in this process.
  std::atomic<double> stepped_{0.0};
};

class OffsetClock : public qz::Clock {
 public:
  explicit OffsetClock(const qz::Clock& base, double offset = 0.0) : base_(base), offset_(offset) {}
  double now() const override { return base_.now() + offset_.load(); }
  void set_offset(double offset) { offset_.store(offset); }

 private:
  const qz::Clock& base_;
  std::atomic<double> offset_;
};

}  // namespace qz::sim
