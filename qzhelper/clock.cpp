/*
 * Implements the system clock, the real sleep and the seeded generator, and holds the process-wide
 * default clock and sleeper. A null pointer in g_clock or g_sleeper stands for the system object,
 * so the defaults work without any setup.
 */
#include "qzhelper/clock.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace qz {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemSleeper::sleep(double seconds) {
  // Zero, a negative number and NaN all return at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::int64_t MersenneRandom::randint(std::int64_t lo, std::int64_t hi) {
  // An empty range is a caller's error (and undefined for the distribution).
  if (lo > hi)
    throw std::invalid_argument("empty range for randint(" + std::to_string(lo) + ", " + std::to_string(hi) +
                                ")");
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(gen_);
}

double MersenneRandom::random() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_); }

namespace {
SystemClock g_system_clock;
SystemSleeper g_system_sleeper;
std::atomic<Clock*> g_clock{nullptr};
std::atomic<Sleeper*> g_sleeper{nullptr};
}  // namespace

Clock& default_clock() {
  // Loaded once, so the null test and the reference use the same pointer even if another thread
  // swaps it. The pointer is not owned: the object must outlive its use as the default.
  Clock* c = g_clock.load();
  return c ? *c : g_system_clock;
}

Sleeper& default_sleeper() {
  Sleeper* s = g_sleeper.load();
  return s ? *s : g_system_sleeper;
}

void set_default_clock(Clock* c) { g_clock.store(c); }
void set_default_sleeper(Sleeper* s) { g_sleeper.store(s); }

}  // namespace qz
