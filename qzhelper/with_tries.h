// A read that is tried again after a pause when it fails: the one loop of
// every "try, say the failed try, pause, try again" of the system.
//
//   std::optional<Balances> read = qz::with_tries(3, 15.0, sleeper,
//       [&](int n) { return read_balances(); },        // empty: this try failed
//       [&](int n) { print("couldn't get exchange balances"); });
//
// `attempt(n)` (n = 1, 2, ...) is called up to `tries` times and its first
// answer that is not empty is returned; after each empty one `failed(n)`
// says so and `sleeper` pauses `pause` seconds (after the last one too).
// Empty after every try. An exception of `attempt` passes through, with no
// pause: an attempt that throws on its last try gives the caller its failure
// and no wait it has no use for.
#pragma once

#include "qzhelper/clock.h"

namespace qz {

template <class Attempt, class Failed>
auto with_tries(int tries, double pause, Sleeper& sleeper, Attempt attempt, Failed failed)
    -> decltype(attempt(1)) {
  for (int n = 1; n <= tries; ++n) {
    if (auto got = attempt(n)) return got;
    failed(n);
    sleeper.sleep(pause);
  }
  return {};
}

}  // namespace qz
