#include "simulation/shrink.h"

#include <algorithm>
#include <cmath>

#include "qzhelper/pyformat.h"
#include "testsupport/bot_fixture.h"

namespace qz::simulation {

namespace {

bool breaks(const SimResult& r, Invariant i) {
  return std::any_of(r.violations.begin(), r.violations.end(),
                     [&](const Violation& v) { return v.invariant == i; });
}

// The hour of the run (hour 0: the fixture's start) in which `i` first broke.
int first_hour(const SimResult& r, Invariant i) {
  const double hour0 = std::floor(testing::BotFixture::kStart / 3600.0) * 3600.0;
  for (const Violation& v : r.violations)
    if (v.invariant == i) return static_cast<int>(std::floor((v.time - hour0) / 3600.0));
  return r.options.hours;
}

}  // namespace

SimResult shrink_failure(const SimResult& failed, const std::function<void(const std::string&)>& progress) {
  if (failed.ok()) return failed;
  const Invariant kept = failed.violations.front().invariant;
  SimResult best = failed;
  auto attempt = [&](const SimOptions& o, const std::string& what) {
    const SimResult r = simulate(o);
    const bool still = breaks(r, kept);
    if (progress) progress(pyfmt("{}: {}", what, still ? "still breaks" : "passes"));
    if (still) best = r;
    return still;
  };
  // Fewer hours: a shorter run meets the first hours of the same plan,
  // market and faults. First to just past the hour the invariant broke in,
  // then by halves; the failure must come before the clean hours still.
  const auto cut_hours = [&] {
    const int shortest = best.options.clean_hours + 24;
    const int broke = first_hour(best, kept);
    const int past = broke + 2 + best.options.clean_hours;
    if (past >= shortest && past < best.options.hours) {
      SimOptions o = best.options;
      o.hours = past;
      attempt(o, pyfmt("{} hours (just past hour {})", past, broke));
    }
    for (int hours = best.options.hours / 2; hours >= shortest; hours /= 2) {
      SimOptions o = best.options;
      o.hours = hours;
      if (!attempt(o, pyfmt("{} hours", hours))) break;
    }
  };
  cut_hours();
  for (Fault f : best.options.faults.kinds()) {
    SimOptions o = best.options;
    o.faults.set(f, false);
    attempt(o, pyfmt("without {}", fault_name(f)));
  }
  // With fewer kinds on the failure may come sooner.
  cut_hours();
  return best;
}

}  // namespace qz::simulation
