#include "qzexchange/client/rate_limiter.h"

#include <algorithm>

#include "qzhelper/clock.h"

namespace qz {

void RateLimiter::expire(double now) {
  while (!booked_.empty() && booked_.front().first <= now - window_) {
    used_ -= booked_.front().second;
    booked_.pop_front();
  }
  if (booked_.empty()) used_ = 0.0;
  // Times are the monotonic clock's, which is never set; a test's clock set
  // back all the same leaves bookings in its future: they count from now,
  // so that no wait is longer than the window.
  for (auto it = booked_.rbegin(); it != booked_.rend() && it->first > now; ++it) it->first = now;
  told_ends_ = std::min(told_ends_, now + window_);
}

double RateLimiter::fits_at(double weight, double now) {
  weight = std::min(weight, capacity_);
  expire(now);
  // What the exchange said is left of its window holds until that ends.
  const double told = now < told_ends_ && weight > told_left_ ? told_ends_ : now;
  double used = used_;
  if (used + weight <= capacity_) return told;
  // The bookings leave the window oldest first: until enough have left.
  for (const auto& [at, w] : booked_) {
    used -= w;
    if (used + weight <= capacity_) return std::max(told, at + window_);
  }
  return told;
}

void RateLimiter::book(double weight, double now) {
  weight = std::min(weight, capacity_);
  booked_.emplace_back(now, weight);
  used_ += weight;
  if (now < told_ends_) told_left_ = std::max(0.0, told_left_ - weight);
}

void RateLimiter::hold_to(double left, double ends, double now) {
  // Never longer than a window of ours: a word past it is no exchange's.
  told_ends_ = std::min(ends, now + window_);
  told_left_ = left;
}

void RateLimiter::raise_to(double used, double now) {
  expire(now);
  if (used > used_) book(used - used_, now);
}

void RateLimiter::acquire(double weight, const Clock& clock, Sleeper& sleeper) {
  double now = clock.monotonic();
  if (now < blocked_until_) {
    sleeper.sleep(blocked_until_ - now);
    now = std::max(clock.monotonic(), blocked_until_);
  }
  for (double at = fits_at(weight, now); at > now; at = fits_at(weight, now)) {
    sleeper.sleep(at - now);
    now = std::max(clock.monotonic(), at);
  }
  book(weight, now);
}

void RateLimiter::block_until(double t) { blocked_until_ = std::max(blocked_until_, t); }

}  // namespace qz
