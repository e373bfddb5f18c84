#include "qzstrat_quadreg/trendfile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "qzhelper/csv_table.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A temporary name beside `target` that no other write uses: the process id
// and a number counted up per write, so two writers of the same file (even in
// the same second, even on two threads) never share one.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<std::uint64_t> writes{0};
  std::filesystem::path tmp = target;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(writes.fetch_add(1));
  return tmp;
}

void write_whole_file(const std::filesystem::path& target, const std::string& content) {
  const std::filesystem::path tmp = temporary_name(target);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("qz_writetrendfile: cannot open '" + tmp.string() + "' for writing");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      throw std::runtime_error("qz_writetrendfile: writing '" + tmp.string() + "' failed");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw std::runtime_error("qz_writetrendfile: cannot rename '" + tmp.string() + "' to '" +
                             target.string() + "': " + ec.message());
  }
}

}  // namespace

std::filesystem::path qz_writetrendfile(const PairDict& coindict, const PairDataStore& pairdata,
                                        const std::string& filename, const Clock& clock) {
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
  write_whole_file(target, content);
  return target;
}

}  // namespace qz
