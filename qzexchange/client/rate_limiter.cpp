#include "qzexchange/client/rate_limiter.h"

#include <algorithm>

#include "qzhelper/clock.h"

namespace qz {

void RateLimiter::acquire(double weight, const Clock& clock, Sleeper& sleeper) {
  weight = std::min(weight, capacity_);
  double now = clock.now();
  if (now < blocked_until_) {
    sleeper.sleep(blocked_until_ - now);
    now = std::max(clock.now(), blocked_until_);
  }
  for (;;) {
    while (!booked_.empty() && booked_.front().first <= now - window_) booked_.pop_front();
    double used = 0.0;
    for (const auto& b : booked_) used += b.second;
    if (used + weight <= capacity_) break;
    // Wait until the oldest booking leaves the window.
    const double wait = booked_.front().first + window_ - now;
    sleeper.sleep(wait);
    now = std::max(clock.now(), booked_.front().first + window_);
  }
  booked_.emplace_back(now, weight);
}

void RateLimiter::block_until(double t) { blocked_until_ = std::max(blocked_until_, t); }

}  // namespace qz
