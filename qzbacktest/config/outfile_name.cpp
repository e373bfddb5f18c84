#include "qzbacktest/config/outfile_name.h"

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori,
                                const std::string& testinterval) {
  return replace_all(replace_all(outfile, "[t]", testinterval), "[i]", pyfmt("{0:04d}", idx_ori));
}

}  // namespace qz::backtest
