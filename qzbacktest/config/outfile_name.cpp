#include "qzbacktest/config/outfile_name.h"

#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori,
                                const std::string& testinterval) {
  return replace_all(replace_all(outfile, "[t]", testinterval), "[i]", pyfmt("{0:04d}", idx_ori));
}

std::string protocol_pattern(const std::string& base) { return base + "__[t]_[i]"; }

std::string lock_file(const std::string& base) { return base + ".lock"; }

std::string output_base_name(std::string_view word) {
  for (const std::string_view suffix : {".csv", ".log", ".zip"})
    if (word.ends_with(suffix) && word.size() > suffix.size()) return replace_suffix(word, suffix, "");
  return std::string(word);
}

std::string replace_suffix(std::string_view name, std::string_view suffix, std::string_view with) {
  if (!name.ends_with(suffix)) return std::string(name);
  std::string out(name.substr(0, name.size() - suffix.size()));
  out += with;
  return out;
}

std::string piece_file(const std::string& base, std::int64_t piece) {
  return base + pyfmt("_{0:04d}", piece) + std::string(kParamsSuffix);
}

RunFiles RunFiles::of(std::string_view params) { return {replace_suffix(params, kParamsSuffix, "")}; }

std::string RunFiles::params() const { return stem + std::string(kParamsSuffix); }
std::string RunFiles::archive() const { return stem + ".zip"; }
std::string RunFiles::results(const std::string& t) const { return stem + "_" + t + "_out.csv"; }
std::string RunFiles::final_results() const { return stem + "_end_out.csv"; }
std::string RunFiles::summary() const { return stem + "_summary.txt"; }

std::string RunFiles::dated_archive(const std::string& stamp, int n) const {
  return stem + "__" + stamp + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".zip";
}

}  // namespace qz::backtest
