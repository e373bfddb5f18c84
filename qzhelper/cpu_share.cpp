// The CPU share: the affinity mask, then the quotas of the control group and
// of every group above it (the tightest one holds). The memory share: the
// machine's memory, then the limits of the control groups and of the
// address space.
#include "qzhelper/cpu_share.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qzhelper/convert.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A control group file is a line or two: a longer one is none of them.
constexpr std::size_t kMaxCgroupFile = std::size_t{64} * 1024;

std::optional<std::string> read_small(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is asked for, so that a file of exactly the limit can be told
  // from a longer one.
  std::string text(kMaxCgroupFile + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's fail state, which is expected here; gcount
  // still tells how much arrived.
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxCgroupFile) return std::nullopt;
  text.resize(got);
  return text;
}

// Turns a conversion error into no value, so an unreadable number counts as no limit instead of
// ending the program.
std::optional<std::int64_t> whole(std::string_view text) {
  try {
    return to_int(strip(text), "cgroup");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Rounds a part of a CPU up: 150000 of 100000 gives 1 + 1 = 2, and 50000 of 100000 gives 0 + 1 =
// 1. A quota of -1, which cgroup v1 uses for "no limit", gives no value.
std::optional<int> cpus_of(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  // Capped before the cast, so that a huge quota still fits an int.
  return static_cast<int>(std::min<std::int64_t>(cpus, 1 << 20));
}

// A missing value leaves the limit as it is; no value in `limit` means that none has been found
// yet.
void take_tighter(std::optional<int>& limit, std::optional<int> found) {
  if (found && (!limit || *found < *limit)) limit = found;
}

// The group's path of each hierarchy in /proc/self/cgroup: "0::/a/b" (v2),
// "4:cpu,cpuacct:/a/b" (v1).
struct CgroupPaths {
  std::optional<std::string> v2;
  std::optional<std::string> v1_cpu;
  std::optional<std::string> v1_memory;
};

CgroupPaths cgroup_paths() {
  CgroupPaths out;
  const std::optional<std::string> text = read_small("/proc/self/cgroup");
  if (!text) return out;
  for (const std::string& line : split(*text, "\n")) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    // A line without two colons is skipped. The path is all that follows the second one, so it may
    // hold colons itself.
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    // Only the v2 line has hierarchy 0 and an empty controller list.
    if (line.substr(0, first) == "0" && controllers.empty()) {
      out.v2 = path;
    } else {
      // Names are compared whole, so "cpu,cpuacct" matches through its first entry while "cpuset"
      // does not match "cpu".
      for (const std::string& c : split(controllers, ",")) {
        if (c == "cpu") out.v1_cpu = path;
        if (c == "memory") out.v1_memory = path;
      }
    }
  }
  return out;
}

// The group `path` and every group above it, deepest first ("/a/b", "/a", "").
std::vector<std::string> with_parents(std::string path) {
  std::vector<std::string> out;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    out.push_back(path);
    // The empty path is the root group and ends the climb. A path with ".." is tried as it stands,
    // without its parents.
    if (path.empty() || path.find("..") != std::string::npos) break;
    const std::size_t slash = path.rfind('/');
    path = path.substr(0, slash == std::string::npos ? 0 : slash);
  }
  return out;
}

std::optional<int> cgroup_limit() {
  std::optional<int> limit;
  const CgroupPaths paths = cgroup_paths();
  if (paths.v2) {
    // A group is also bound by the quotas above it, so the whole chain is read. Groups without a
    // readable cpu.max are passed over.
    for (const std::string& group : with_parents(*paths.v2)) {
      if (const auto text = read_small("/sys/fs/cgroup" + group + "/cpu.max"))
        take_tighter(limit, cpus_of_cpu_max(*text));
    }
  }
  if (paths.v1_cpu) {
    // The controller may be mounted under either name. Reading the same group through both does no
    // harm, since only the smallest value is kept.
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      for (const std::string& group : with_parents(*paths.v1_cpu)) {
        const std::string dir = root + group;
        const auto quota = read_small(dir + "/cpu.cfs_quota_us");
        const auto period = read_small(dir + "/cpu.cfs_period_us");
        if (quota && period) take_tighter(limit, cpus_of_cfs(*quota, *period));
      }
    }
  }
  return limit;
}

std::optional<std::uint64_t> cgroup_memory_limit() {
  std::optional<std::uint64_t> limit;
  // The rule of take_tighter, for byte counts.
  const auto take = [&](std::optional<std::uint64_t> found) {
    if (found && (!limit || *found < *limit)) limit = found;
  };
  const CgroupPaths paths = cgroup_paths();
  if (paths.v2) {
    for (const std::string& group : with_parents(*paths.v2))
      if (const auto text = read_small("/sys/fs/cgroup" + group + "/memory.max"))
        take(bytes_of_memory_max(*text));
  }
  if (paths.v1_memory) {
    for (const std::string& group : with_parents(*paths.v1_memory))
      if (const auto text = read_small("/sys/fs/cgroup/memory" + group + "/memory.limit_in_bytes"))
        take(bytes_of_memory_max(*text));
  }
  return limit;
}

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's mask is larger than cpu_set_t, as on machines with very many
  // CPUs; the count of hardware threads then stands in, and as that may be 0 it is raised to 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

// "200000 100000" gives 2 CPUs; "max 100000" means no quota and gives no value.
std::optional<int> cpus_of_cpu_max(std::string_view text) {
  const std::vector<std::string> words = split_ws(text.substr(0, 256));
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  const std::optional<std::int64_t> quota = whole(words[0]);
  const std::optional<std::int64_t> period = whole(words[1]);
  if (!quota || !period) return std::nullopt;
  return cpus_of(*quota, *period);
}

std::optional<int> cpus_of_cfs(std::string_view quota, std::string_view period) {
  const std::optional<std::int64_t> q = whole(quota.substr(0, 64));
  const std::optional<std::int64_t> p = whole(period.substr(0, 64));
  if (!q || !p) return std::nullopt;
  return cpus_of(*q, *p);
}

std::optional<std::uint64_t> bytes_of_memory_max(std::string_view text) {
  const std::vector<std::string> words = split_ws(text.substr(0, 256));
  if (words.size() != 1 || words[0] == "max") return std::nullopt;
  const std::optional<std::int64_t> bytes = whole(words[0]);
  // cgroup v1 says "no limit" with a number near 2^63.
  if (!bytes || *bytes <= 0 || *bytes > (std::int64_t{1} << 62)) return std::nullopt;
  return static_cast<std::uint64_t>(*bytes);
}

std::uint64_t usable_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // When the system does not tell its memory, a very large number stands in, so that the limits
  // below still decide.
  std::uint64_t bytes = pages > 0 && page > 0
                            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                            : std::uint64_t{1} << 62;
  if (const auto limit = cgroup_memory_limit()) bytes = std::min(bytes, *limit);
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit lim {};
    // Only the soft limit counts, as it is the one the kernel enforces.
    if (::getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      bytes = std::min<std::uint64_t>(bytes, lim.rlim_cur);
  }
  // At least one page is reported, so a limit of zero does not reach the caller as zero.
  return std::max<std::uint64_t>(bytes, page > 0 ? static_cast<std::uint64_t>(page) : 4096);
}

// With 8 CPUs in the affinity mask and a quota of 150000 per 100000, the result is min(8, 2) = 2.
// Without a quota the mask alone decides.
int usable_cpus() {
  int cpus = affinity_cpus();
  if (const std::optional<int> limit = cgroup_limit()) cpus = std::min(cpus, *limit);
  return std::max(cpus, 1);
}

}  // namespace qz
