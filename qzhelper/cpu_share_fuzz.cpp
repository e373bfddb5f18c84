// The control group's quota and memory files on any text: a count of at
// least one CPU or none, a memory limit of at least a byte or none, never a
// failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qzhelper/cpu_share.h"
#include "testsupport/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto cpus = qz::cpus_of_cpu_max(text)) qz::testing::fuzz_check(*cpus >= 1, "a quota of no CPU");
  const std::size_t half = text.size() / 2;
  if (const auto cpus = qz::cpus_of_cfs(text.substr(0, half), text.substr(half)))
    qz::testing::fuzz_check(*cpus >= 1, "a v1 quota of no CPU");
  if (const auto bytes = qz::bytes_of_memory_max(text))
    qz::testing::fuzz_check(*bytes >= 1, "a memory limit of no byte");
  return 0;
}
