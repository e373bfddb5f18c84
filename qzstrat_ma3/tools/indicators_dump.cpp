// Prints every indicator record of a folder of candle files, for the
// independent check in indicators_crosscheck.py:
//
//   qzstrat_ma3_indicators_dump <folder> ma3_long=20 ma3_short=5 ...
//
// One line per record: pair, row of the matrix, time, the 19 values in the
// record's order (shortest exact text).
#include <cstdio>
#include <exception>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "testsupport/candle_files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <candle folder> key=value ...\n", argv[0]);
    return 2;
  }
  try {
    auto pairs = qz::testing::load_candle_dir(argv[1]);
    if (!pairs) {
      std::fprintf(stderr, "no usdt_btc_1h.csv in %s\n", argv[1]);
      return 2;
    }
    qz::StratConfig config;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      const auto eq = arg.find('=');
      if (eq == std::string::npos) throw std::invalid_argument("not key=value: " + arg);
      config.insert_or_assign(arg.substr(0, eq), arg.substr(eq + 1));
    }
    qz::TradeMA3Strategy strat;
    strat.strat_loadconfigdict(config);
    strat.calc_indis(*pairs);

    std::string out;
    for (auto it = pairs->begin(); it != pairs->end(); ++it) {
      const qz::CandleView rows = it->second.coinarray();
      const qz::Indicators& indis = *strat.pairdata.at(it->first).indicators;
      for (Eigen::Index r = 0; r < rows.rows(); ++r) {
        auto rec = indis.find(static_cast<std::int64_t>(rows(r, 0)));
        if (rec == indis.end()) continue;
        out += it->first + " " + std::to_string(r) + " " + std::to_string(rec->first);
        for (auto name : qz::IndicatorRecord::kNames) out += " " + qz::py_float_repr(rec->second.get(name));
        out += "\n";
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
