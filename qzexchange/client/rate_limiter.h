// Request spacing by weight over a sliding window, and the back-off that an
// exchange orders with HTTP 429/418 and Retry-After. All waits go through the
// injected sleeper and all times through the injected clock.
//
//   qz::RateLimiter limits(1200, 60);      // Binance: 1200 weight a minute
//   limits.acquire(20, clock, sleeper);    // waits until 20 more fit in the window
//   limits.block_until(clock.now() + 30);  // after a 429 with Retry-After: 30
#pragma once

#include <deque>
#include <utility>

namespace qz {

class Clock;
class Sleeper;

class RateLimiter {
 public:
  RateLimiter(double capacity, double window_seconds) : capacity_(capacity), window_(window_seconds) {}

  // Waits until `weight` fits into the window (and any block has ended), then books it.
  void acquire(double weight, const Clock& clock, Sleeper& sleeper);
  // No request before `t` (epoch seconds); an earlier block is never shortened.
  void block_until(double t);
  double blocked_until() const { return blocked_until_; }

 private:
  double capacity_;
  double window_;
  double blocked_until_ = 0.0;
  std::deque<std::pair<double, double>> booked_;  // (time, weight), oldest first
};

}  // namespace qz
