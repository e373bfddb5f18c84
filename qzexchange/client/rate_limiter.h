// Request spacing by weight over a sliding window, and the back-off that an
// exchange orders with HTTP 429/418 and Retry-After. All waits go through the
// injected sleeper; every time is one of the injected clock's monotonic()
// (a window and a block are lengths of time: the wall clock set back or
// forward neither brings a block back nor empties a window).
//
//   qz::RateLimiter limits(6000, 60);            // Binance: 6000 weight a minute
//   limits.acquire(20, clock, sleeper);          // waits until 20 more fit in the window
//   limits.block_until(clock.monotonic() + 30);  // after a 429 with Retry-After: 30
//   limits.raise_to(5990, clock.monotonic());    // the exchange counts 5990 used
//   limits.hold_to(0, clock.monotonic() + 20, clock.monotonic());  // none left of its window for 20 s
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
  // The time from which `weight` fits into the window (`now` when it fits
  // now); books nothing.
  double fits_at(double weight, double now);
  // Books `weight` at `now` (after fits_at said it fits).
  void book(double weight, double now);
  // The exchange counts `used` within the window: when that is more than is
  // booked here, the difference is booked at `now` (its count is the truth;
  // a smaller one is kept as ours, which errs on the safe side).
  void raise_to(double used, double now);
  // The exchange says at `now` that `left` more fit into its own window,
  // which ends at `ends` (a window that starts afresh, as KuCoin's pools
  // do; at most one window of ours from now): until then no more than that
  // is booked. A later word replaces an earlier one.
  void hold_to(double left, double ends, double now);
  // No request before `t` (the monotonic clock's seconds); an earlier block
  // is never shortened.
  void block_until(double t);
  double blocked_until() const { return blocked_until_; }

 private:
  void expire(double now);
  double capacity_;
  double window_;
  double blocked_until_ = 0.0;
  double used_ = 0.0;                             // the weights booked
  double told_ends_ = 0.0;                        // the end of the window the exchange told of
  double told_left_ = 0.0;                        // what it said is left of it, less what was booked since
  std::deque<std::pair<double, double>> booked_;  // (time, weight), oldest first
};

}  // namespace qz
