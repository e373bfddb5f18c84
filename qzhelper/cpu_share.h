// How many CPUs this process may keep busy: the CPUs of its affinity mask
// (taskset, a service's CPUAffinity=), fewer when its control group's CPU
// quota allows less (a container's --cpus, a service's CPUQuota=). A default
// thread count taken from the machine's cores would make more workers than
// the process can run at once.
//
//   const int workers = qz::usable_cpus();   // 2 under `taskset -c 0,1`
//
// And how much memory it may use: the machine's, less when its control
// group allows less (a container's --memory, a service's MemoryMax=) or its
// address space is limited (ulimit -v).
//
//   const std::uint64_t bytes = qz::usable_memory_bytes();
#pragma once

#include <cstdint>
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

// At least one page.
std::uint64_t usable_memory_bytes();

// The bytes a cgroup v2 "memory.max" or v1 "memory.limit_in_bytes" text
// allows ("1073741824": 1 GiB), none for "max", for v1's "no limit" (a
// number beyond 2^62) or a text that does not read.
std::optional<std::uint64_t> bytes_of_memory_max(std::string_view text);

}  // namespace qz
