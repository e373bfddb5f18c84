// The base name of one run's files: the output pattern with every "[t]"
// replaced by the test interval and every "[i]" by the parameter set's index
// written with at least four digits.
//
//   qz::backtest::create_outfile_name("qzbacktest__[t]_[i]", 7, "b")  -> "qzbacktest__b_0007"
#pragma once

#include <cstdint>
#include <string>

namespace qz::backtest {

std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori,
                                const std::string& testinterval);

}  // namespace qz::backtest
