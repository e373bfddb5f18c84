// Feeds arbitrary bytes to the parameter-file reader as a file and writes
// what it loaded back out: no crash, no hang, and a loaded file round-trips.
// The same bytes read in two pieces (cut where the first byte says) give
// the rows and the error of the bytes read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "qzbacktest/optimizer/optimizer.h"
#include "qzcandlefile/csv_text.h"

namespace {

using qz::backtest::internal::CsvRow;

// The rows of `text`, or its error's text, read whole or in two pieces.
std::string read_rows(std::string_view text, std::vector<CsvRow>& rows, std::size_t cut) {
  const qz::backtest::internal::CsvLimits limits{.max_fields = 64, .max_field_bytes = 256};
  try {
    if (cut > text.size()) {
      rows = qz::backtest::internal::parse_csv(text, limits, "f");
    } else {
      qz::backtest::internal::CsvReader reader(
          limits, "f", [&](CsvRow& row, std::size_t) { rows.push_back(std::move(row)); });
      reader.feed(text.substr(0, cut));
      reader.feed(text.substr(cut));
      reader.finish();
    }
  } catch (const qz::backtest::internal::CsvError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CsvRow> whole, pieces;
  const std::string error = read_rows(text, whole, size + 1);
  if (read_rows(text, pieces, size == 0 ? 0 : data[0] % (size + 1)) != error ||
      (error.empty() && whole != pieces))
    std::abort();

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
