// How many CPUs this process may keep busy: the CPUs of its affinity mask
// (taskset, a service's CPUAffinity=), fewer when its control group's CPU
// quota allows less (a container's --cpus, a service's CPUQuota=). A default
// thread count taken from the machine's cores would make more workers than
// the process can run at once.
//
//   const int workers = qz::usable_cpus();   // 2 under `taskset -c 0,1`
#pragma once

#include <optional>
#include <string_view>

namespace qz {

// At least 1.
int usable_cpus();

// The CPUs a cgroup v2 "cpu.max" text allows ("200000 100000": 2; a part of
// one counts as one: "150000 100000": 2), none for "max ..." or a text that
// does not read.
std::optional<int> cpus_of_cpu_max(std::string_view text);
// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota
// of -1: none).
std::optional<int> cpus_of_cfs(std::string_view quota, std::string_view period);

}  // namespace qz
