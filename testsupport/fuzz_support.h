// Helpers for fuzz targets (LLVMFuzzerTestOneInput), which run millions of
// inputs in one process.
//
//   static const std::string path = qz::testing::fuzz_scratch_path("settings.json");
//   qz::testing::write_fuzz_file(path, data, size);     // the input as a file
//   qz::testing::quiet_stdout();                        // notices the code prints go nowhere
//   qz::testing::fuzz_check(!msg.empty(), "empty message");   // a finding: aborts
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qz::testing {

// A file name in a folder of this process's own (removed at exit).
std::string fuzz_scratch_path(const std::string& name);
void write_fuzz_file(const std::string& path, const uint8_t* data, std::size_t size);
// Sends standard output to /dev/null for the rest of the process.
void quiet_stdout();
// Reports a broken property of the code under test as a crash.
void fuzz_check(bool ok, const char* what);

}  // namespace qz::testing
