// Makes a failing simulation smaller while the same invariant still breaks:
// the hours cut (to just past the hour it broke in, then by halves; a
// shorter run meets the first hours of the same plan, market and faults),
// each kind of fault switched off in turn (kept off where the failure
// stays), then the hours cut again. What is left names the kinds of fault
// the failure needs and a run not longer than it must be.
//
//   const SimResult small = qz::simulation::shrink_failure(failed, [](const std::string& s) { ... });
//   small.command();
#pragma once

#include <functional>
#include <string>

#include "simulation/driver.h"

namespace qz::simulation {

// `failed` must have a violation; its first invariant is the one kept.
// `progress` hears each try.
SimResult shrink_failure(const SimResult& failed, const std::function<void(const std::string&)>& progress);

}  // namespace qz::simulation
