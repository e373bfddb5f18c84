/*
 * Builds the whole CSV text in memory, one row per pair in name order, and hands it to
 * replace_file() in one go, so an error while collecting rows comes before the disk is touched.
 */
#include "qzstrat_quadreg/trendfile.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "qzhelper/csv_table.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/replace_file.h"
#include "qzhelper/strings.h"

namespace qz {

std::filesystem::path qz_writetrendfile(const PairDict& coindict, const PairDataStore& pairdata,
                                        const std::string& filename, const Clock& clock) {
  // Pointers into the caller's map, sorted in place of the pairs themselves; the map must not
  // change while they are in use.
  std::vector<const QZPair*> pairs;
  pairs.reserve(coindict.size());
  for (const auto& [key, pair] : coindict) pairs.push_back(&pair);
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const QZPair* a, const QZPair* b) { return a->getname() < b->getname(); });

  const std::string stamp = format_localtime(clock.now(), "%Y%m%d_%H%M%S");
  std::filesystem::path target = replace_all(filename, ".csv", "." + stamp + ".csv");

  std::string content;
  append_csv_row(content, {"coinpair", "trend", "len", "r2"});
  for (const QZPair* pair : pairs) {
    const std::string& name = pair->getpairname();
    auto it = pairdata.find(name);
    if (it == pairdata.end() || !it->second.trend_q)
      throw std::out_of_range("qz_writetrendfile: pair '" + name + "' has no trend_q");
    const TrendQuad& tq = *it->second.trend_q;
    append_csv_row(content, {name, py_float_repr(tq.trend), std::to_string(tq.len), py_float_repr(tq.r2)});
  }
  try {
    replace_file(target, content);
  } catch (const std::runtime_error& e) {
    // Only errors from replacing the file get this prefix; the std::out_of_range above is a
    // logic_error and is thrown outside the try block.
    throw std::runtime_error(std::string("qz_writetrendfile: ") + e.what());
  }
  return target;
}

}  // namespace qz
