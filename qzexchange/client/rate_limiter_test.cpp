// The sliding window of one limit: its waits, the counts an exchange tells,
// and a clock set back.
#include "qzexchange/client/rate_limiter.h"

#include <gtest/gtest.h>

#include "qzsim/clock.h"
#include "testsupport/fakes.h"

namespace {

TEST(RateLimiter, WaitsUntilTheOldestBookingsLeaveTheWindow) {
  qz::sim::ManualClock clock{1000.0};
  qz::testing::RecordingSleeper sleeper{&clock};
  qz::RateLimiter l(50, 10);
  for (int i = 0; i < 50; ++i) {
    l.acquire(1, clock, sleeper);
    clock.advance(0.1);
  }
  EXPECT_TRUE(sleeper.calls.empty());
  l.acquire(1, clock, sleeper);  // the first booking (at 1000.0) leaves at 1010.0
  ASSERT_EQ(sleeper.calls.size(), 1u);
  EXPECT_NEAR(clock.now(), 1010.0, 1e-6);
  // Two at once wait for the two oldest.
  l.acquire(2, clock, sleeper);
  EXPECT_NEAR(clock.now(), 1010.2, 1e-6);
}

TEST(RateLimiter, TheExchangesCountRaisesOursOnly) {
  qz::RateLimiter l(6000, 60);
  l.book(100, 0.0);
  l.raise_to(50, 1.0);  // smaller: ours stays
  EXPECT_EQ(l.fits_at(5900, 1.0), 1.0);
  l.raise_to(5990, 1.0);
  EXPECT_EQ(l.fits_at(10, 1.0), 1.0);
  EXPECT_EQ(l.fits_at(11, 1.0), 60.0);  // our own 100 leave first
  EXPECT_EQ(l.fits_at(200, 1.0), 61.0);
}

// What the exchange says is left of its own window holds until that window
// ends, whatever ours has room for: nothing left waits for the end, a few
// left take that much; a word of a window past ours, or a clock set back,
// waits no longer than our window.
TEST(RateLimiter, WhatTheExchangeSaysIsLeftHoldsUntilItsWindowEnds) {
  qz::RateLimiter l(2000, 30);
  l.hold_to(0, 20.0, 0.0);
  EXPECT_EQ(l.fits_at(1, 0.0), 20.0);
  EXPECT_EQ(l.fits_at(1, 20.0), 20.0);
  l.hold_to(5, 40.0, 20.0);
  EXPECT_EQ(l.fits_at(5, 20.0), 20.0);
  EXPECT_EQ(l.fits_at(6, 20.0), 40.0);
  l.book(3, 20.0);
  EXPECT_EQ(l.fits_at(2, 20.0), 20.0);
  EXPECT_EQ(l.fits_at(3, 20.0), 40.0);
  l.hold_to(0, 1e9, 50.0);
  EXPECT_EQ(l.fits_at(1, 50.0), 80.0);
  EXPECT_EQ(l.fits_at(1, 50.0 - 3600), 50.0 - 3600 + 30);
}

// A clock set back hours keeps no booking in its future: no wait is longer
// than the window.
TEST(RateLimiter, AClockSetBackWaitsNoLongerThanTheWindow) {
  qz::RateLimiter l(30, 3);
  l.book(30, 10'000.0);
  EXPECT_EQ(l.fits_at(1, 10'000.0 - 7200), 10'000.0 - 7200 + 3);
}

}  // namespace
