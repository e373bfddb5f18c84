#include "qzbacktest/config/file_names.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "qzbacktest/backtest_state.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

bool alnum(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The coin of "COIN/BTC"; "" for anything else.
std::string coin_of(const std::string& pairname) {
  const auto slash = pairname.find('/');
  if (slash == std::string::npos) return {};
  std::string coin = pairname.substr(0, slash);
  const std::string market = pairname.substr(slash + 1);
  if (!alnum(coin) || market != "BTC") return {};
  return coin;
}

void check_word(const std::string& text, const char* what) {
  if (!alnum(text)) {
    throw std::invalid_argument(std::string(what) + " '" + strip_control(text) +
                                "' is not letters and digits");
  }
}

}  // namespace

void check_backtest_pairname(const std::string& pairname) {
  if (pairname == "BTC/USDT" || !coin_of(pairname).empty()) return;
  throw std::invalid_argument("pair '" + strip_control(pairname) +
                              "' is neither BTC/USDT nor a coin of letters and digits against BTC");
}

std::string candle_filename(const std::string& dir_data, const std::string& pairname,
                            const std::string& interval) {
  check_backtest_pairname(pairname);
  check_word(interval, "candle length");
  if (pairname == "BTC/USDT") return dir_data + "/usdt_btc_" + interval + ".csv";
  return dir_data + "/btc_" + to_lower(coin_of(pairname)) + "_" + interval + ".csv";
}

std::string cache_coinpart(const std::string& pairname) {
  check_backtest_pairname(pairname);
  if (pairname == "BTC/USDT") return "USDT_BTC";
  return "BTC_" + replace_all(pairname, "/BTC", "");
}

std::string cache_filename(const std::string& pairname, const std::string& filename,
                           const std::string& strategy) {
  check_word(strategy, "strategy name");
  if (filename.empty() || filename.find_first_of("/\\") != std::string::npos || filename == "." ||
      filename == "..") {
    throw std::invalid_argument("cache file name '" + strip_control(filename) + "' is not a bare file name");
  }
  return std::string(kDirCache) + "/" + strategy + "_" + cache_coinpart(pairname) + "_" + filename;
}

}  // namespace qz::backtest
