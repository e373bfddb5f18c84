// Arbitrary bytes as the lock file of a run that holds it: the refused taker
// names a process id or none and reads no more than the file's first bytes;
// once free, the file is taken, rewritten and removed with the lock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "qzbacktest/run_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("qz_run_lock_fuzz_" + std::to_string(::getpid()) + ".lock"))
          .string();
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const int held = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (held < 0 || ::flock(held, LOCK_EX) != 0) std::abort();
  long holder = -1;
  if (qz::backtest::RunLock::take(path, &holder) || holder < 0) std::abort();
  ::close(held);
  {
    auto lock = qz::backtest::RunLock::take(path, &holder);
    if (!lock) std::abort();
  }
  if (std::filesystem::exists(path)) std::abort();
  return 0;
}
