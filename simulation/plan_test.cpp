// A seed's plan does not depend on the run's length: a shorter run (the
// shrink's cut) meets the first hours of the longer run's plan, so a
// failure it keeps is the same failure.
#include "simulation/plan.h"

#include <gtest/gtest.h>

#include <string>

#include "qzhelper/pyformat.h"

namespace qz::simulation {
namespace {

// The hour's plan as text: the strategy's answers, the fall, the command.
std::string hour_text(const Plan& p, int h) {
  std::string out;
  for (const Plan::Answer& a : p.answers) {
    if (a.hour != h) continue;
    out += a.mode + ":";
    for (const TradeOrder& o : a.orders)
      out += pyfmt(" {} {} {:.6f}", o.orderpairname, o.ordertype, o.ordercosts);
    out += "; ";
  }
  if (const Fall* f = p.fall_at(h)) out += pyfmt("fall {:.4f} from {}; ", f->depth, f->from);
  if (const auto c = p.command_at(h)) out += pyfmt("command {} {:.6f}", c->kind, c->amount);
  return out;
}

TEST(Plan, AShorterRunMeetsTheFirstHoursOfTheLongerRunsPlan) {
  constexpr int kQuiet = 8;
  for (unsigned seed : {1u, 7u, 114u, 300u}) {
    const Plan whole = draw_plan(seed, 1000, kQuiet);
    ASSERT_FALSE(whole.falls.empty()) << "seed " << seed << ": a plan of 1000 hours with no fall";
    for (int hours : {40, 168, 336}) {
      const Plan cut = draw_plan(seed, hours, kQuiet);
      // The last hours before the cut's clean hours may differ: a fall that
      // would begin in them is left out, and the buy before it.
      for (int h = 0; h < cut.quiet_from - 6; ++h)
        ASSERT_EQ(hour_text(cut, h), hour_text(whole, h))
            << "seed " << seed << ", " << hours << " hours, hour " << h;
      EXPECT_GT(cut.answers.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace qz::simulation
