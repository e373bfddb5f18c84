#include "simulation/shrink.h"

#include <algorithm>

#include "qzhelper/pyformat.h"

namespace qz::simulation {

namespace {

bool breaks(const SimResult& r, Invariant i) {
  return std::any_of(r.violations.begin(), r.violations.end(),
                     [&](const Violation& v) { return v.invariant == i; });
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
  for (Fault f : best.options.faults.kinds()) {
    SimOptions o = best.options;
    o.faults.set(f, false);
    attempt(o, pyfmt("without {}", fault_name(f)));
  }
  // Fewer hours: the failure must come before the clean hours still.
  for (int hours = best.options.hours / 2; hours >= best.options.clean_hours + 24; hours /= 2) {
    SimOptions o = best.options;
    o.hours = hours;
    if (!attempt(o, pyfmt("{} hours", hours))) break;
  }
  return best;
}

}  // namespace qz::simulation
