// The CPU and memory share as the control group files state them.
#include "qzhelper/cpu_share.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

// The memory a control group allows: a number of bytes, none for "max" and
// for cgroup v1's "no limit"; the process may use no more than the machine
// has, and no more than its address-space limit.
TEST(CpuShare, TheMemoryOfAControlGroupAndTheMachine) {
  struct Case {
    const char* memory_max;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"1073741824\n", 1073741824u},
      {"max\n", std::nullopt},
      {"9223372036854771712\n", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"12 34", std::nullopt},
      {"1e9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::bytes_of_memory_max(c.memory_max), c.bytes) << c.memory_max;
  const std::uint64_t machine = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t usable = qz::usable_memory_bytes();
  EXPECT_GE(usable, 4096u);
  EXPECT_LE(usable, machine);
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &lim), 0);
  if (lim.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(usable, lim.rlim_cur);
  }
}

}  // namespace
