// The CPU share as the control group files state it.
#include "qzhelper/cpu_share.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>

namespace {

TEST(CpuShare, TheQuotaOfAControlGroupIsReadAsWholeCpus) {
  struct Case {
    const char* cpu_max;
    std::optional<int> cpus;
  };
  const Case cases[] = {
      {"200000 100000\n", 2},      {"150000 100000", 2},
      {"50000 100000", 1},         {"max 100000\n", std::nullopt},
      {"", std::nullopt},          {"100000", std::nullopt},
      {"-1 100000", std::nullopt}, {"100000 0", std::nullopt},
      {"x 100000", std::nullopt},  {"100000 100000 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::cpus_of_cpu_max(c.cpu_max), c.cpus) << c.cpu_max;
  EXPECT_EQ(qz::cpus_of_cfs("300000\n", "100000\n"), 3);
  EXPECT_EQ(qz::cpus_of_cfs("-1\n", "100000\n"), std::nullopt);
}

// Never more than the affinity mask allows, never none.
TEST(CpuShare, TheProcessUsesNoMoreThanItsAffinityAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cpus = qz::usable_cpus();
  EXPECT_GE(cpus, 1);
  EXPECT_LE(cpus, CPU_COUNT(&set));
}

}  // namespace
