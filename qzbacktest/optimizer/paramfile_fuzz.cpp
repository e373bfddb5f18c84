// Feeds arbitrary bytes to the parameter-file reader as a file and writes
// what it loaded back out: no crash, no hang, and a loaded file round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "qzbacktest/optimizer/optimizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("qz_paramfile_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  const std::string in = dir + "/in.csv";
  const std::string out = dir + "/out.csv";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  qz::MersenneRandom rng(42);
  qz::Optimizer opt("quadreg", rng);
  try {
    const auto n = opt.loadparamsets(in);
    // A first title that itself begins with a byte-order mark (the input had
    // two) is written out first in the file, where the reader takes it for
    // the mark, as Python's "utf-8-sig" does: no round trip to expect.
    if (!opt.alltitles.empty() && opt.alltitles.front().starts_with("\xEF\xBB\xBF")) return 0;
    opt.saveresultsets(out);
    qz::Optimizer back("quadreg", rng);
    if (back.loadparamsets(out) != n || back.alltitles != opt.alltitles) std::abort();
  } catch (const std::exception&) {
  }
  return 0;
}
