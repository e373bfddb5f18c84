// A backtest working folder for the driver's tests: generated hourly candle
// files in data/ and an INI file built from a table of overrides; the
// program run in it with its output captured; the text of an entry of a
// run's archive.
//   DriverFolder f;  f.write_ini({{"test", "max_combinations", "6"}});
//   ProgramRun r = run_program({"-nof"}, hooks);   // r.status, r.out
#pragma once

#include <zip.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qzbacktest/driver.h"
#include "qzhelper/clock.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pricehistory.h"
#include "qzhelper/pyformat.h"
#include "testsupport/capture.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
#include "testsupport/working_dir.h"

namespace qz::testing {

// Random-walk closes from `first` (epoch seconds) for `hours` candles.
inline void write_candle_file(const std::filesystem::path& path, std::int64_t first, int hours, double start,
                              std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> step(0.0, 0.01);
  std::ofstream out(path, std::ios::binary);
  out << "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
  double p = start;
  for (int h = 0; h < hours; ++h) {
    const double open = p;
    p *= std::exp(step(gen));
    const double hi = std::max(open, p) * 1.002, lo = std::min(open, p) * 0.998;
    const std::int64_t t = first + std::int64_t{3600} * h;
    out << t << "," << pyfmt("{}", open) << "," << pyfmt("{}", hi) << "," << pyfmt("{}", lo) << ","
        << pyfmt("{}", p) << "," << pyfmt("{}", (open + hi + lo + 2 * p) / 5) << ",5000.0,"
        << format_localtime(t, "%Y-%m-%d_%H:%M:%S") << "\r\n";
  }
}

// The text of one entry of a zip archive; "<none>" when it lacks it.
inline std::string archive_entry(const std::string& archive, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (z == nullptr) return "<none>";
  std::string text = "<none>";
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    text.assign(st.size, '\0');
    zip_file_t* entry = zip_fopen(z, name.c_str(), 0);
    zip_fread(entry, text.data(), st.size);
    zip_fclose(entry);
  }
  zip_discard(z);
  return text;
}

// Every file and folder under `dir` with its content, but the program's log
// (every run appends to it): what a refused run must leave as it found it.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    if (name == "qzbacktest.log") continue;
    files[name] = e.is_regular_file() ? TempDir::read(e.path()) : "<folder>";
  }
  return files;
}

using IniOverride = std::tuple<std::string, std::string, std::string>;  // section, key, value ("" removes)

class DriverFolder {
 public:
  // A candle file that does not cover the intervals makes the program ask the
  // price service: here a closed local port, so no test reaches the internet.
  DriverFolder() {
    hlpr_cc_setbaseurl("http://127.0.0.1:9");
    std::filesystem::create_directories(dir.path() / "data");
    // 2020-01-01 00:00 UTC, 10 days of hourly candles.
    const std::int64_t first = 1577836800;
    write_candle_file(dir.path() / "data/usdt_btc_1h.csv", first, 240, 7000.0, 1);
    write_candle_file(dir.path() / "data/btc_eth_1h.csv", first, 240, 0.02, 2);
    write_candle_file(dir.path() / "data/btc_xrp_1h.csv", first, 240, 0.00003, 3);
  }

  // Writes qzbacktest.ini from the defaults below with the overrides applied.
  void write_ini(const std::vector<IniOverride>& overrides = {}, const std::string& name = "qzbacktest.ini") {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ini = {
        {"test",
         {{"strategy", "quadreg"},
          {"max_combinations", "10"},
          {"volume_min", "1"},
          {"price_min", "0.00000001"},
          {"a_startdate", "03-01-2020"},
          {"a_enddate", "05-01-2020"},
          {"b_startdate", "05-01-2020"},
          {"b_enddate", "08-01-2020"},
          {"zip_logcsv", "yes"},
          {"dustlimit_usdt", "10"},
          {"startbalance_usdt", "1000"},
          {"fees", "0.1"},
          {"spread", "0.1"},
          {"cryptocompare_key", "s3cr3tkey"},
          {"filter_keep_best", "80"},
          {"test_abort_at_maxdd", "0.5"},
          {"threads", "1"}}},
        {"common", {{"pairslist", "eth/btc xrp/btc"}, {"rangelist", "btc/usdt eth/btc"}}},
        {"debug", {{"debug_qzbacktest", "0"}, {"debug_qzhelper", "0"}, {"debug_qzstrat_quadreg", "0"}}},
        {"quadreg",
         {{"candle_length", "1h"},
          {"check_every4buy", "4h 2h"},
          {"check_every4sell", "1h"},
          {"len_min", "8"},
          {"len_max", "24 30"},
          {"len_short_min", "4"},
          {"len_short_max", "12"},
          {"trend_short_min_r2", "0.6"},
          {"trend_short_drop_limit", "-1.0"},
          {"reinvest", "0"},
          {"market_bull_trend", "0.1"},
          {"market_side_trend", "-0.1"},
          {"market_bear_trend", "-0.5"},
          {"bull_trend", "0.2"},
          {"bull_maxcoins", "2 3"},
          {"bull_trend_min_r2", "0.8"},
          {"bull_trend_buy", "0.3"},
          {"bull_trend_sell", "0.05"},
          {"bull_difftrend_btc", "0.1"},
          {"bull_difftrend_pair", "0.15"},
          {"side_trend", "0.0"},
          {"side_maxcoins", "2"},
          {"side_trend_min_r2", "0.85"},
          {"side_trend_buy", "0.4"},
          {"side_trend_sell", "0.1"},
          {"side_difftrend_btc", "0.2"},
          {"side_difftrend_pair", "0.25"},
          {"bear_trend_sell", "-0.2"},
          {"sell_all_at_dump", "yes"},
          {"sl_usage", "yes"},
          {"sl_useatr", "no"},
          {"sl_candlecount", "3"},
          {"sl_loss", "-5 -8"},
          {"sl_factor", "1.5"},
          {"sl_side_sl", "-3"},
          {"sl_side_tp", "10"},
          {"cache_enable", "no"}}},
    };
    for (const auto& [sec, key, value] : overrides) {
      auto s = std::find_if(ini.begin(), ini.end(), [&sec = sec](auto& e) { return e.first == sec; });
      if (s == ini.end()) {
        ini.push_back({sec, {}});
        s = ini.end() - 1;
      }
      auto k =
          std::find_if(s->second.begin(), s->second.end(), [&key = key](auto& e) { return e.first == key; });
      if (value.empty() && key != "pairslist" && key != "rangelist" && key != "cryptocompare_key") {
        if (k != s->second.end()) s->second.erase(k);
      } else if (k != s->second.end()) {
        k->second = value;
      } else {
        s->second.push_back({key, value});
      }
    }
    std::ofstream out(dir.path() / name, std::ios::binary);
    for (const auto& [sec, keys] : ini) {
      out << "[" << sec << "]\n";
      for (const auto& [k, v] : keys) out << k << " = " << v << "\n";
    }
  }

  ~DriverFolder() { hlpr_cc_setbaseurl(""); }
  DriverFolder(const DriverFolder&) = delete;
  DriverFolder& operator=(const DriverFolder&) = delete;

  std::string read(const std::string& name) const { return TempDir::read(dir.path() / name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }
  // Every file of the folder, data/ included, by its path in the folder, with
  // its content; the program's log, which every start opens, left out.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(e.path(), dir.path()).string();
      if (e.is_regular_file() && name != "qzbacktest.log") files[name] = TempDir::read(e.path());
    }
    return files;
  }

  TempDir dir;
  ScopedWorkingDir cwd{dir.path()};
};

struct ProgramRun {
  int status;
  std::string out;
};

// The program with these words after its name, in the working folder, with
// its pauses recorded instead of waited.
inline ProgramRun run_program(const std::vector<std::string>& words, const DriverHooks& hooks = {}) {
  std::vector<std::string> args = {"qzbacktest"};
  args.insert(args.end(), words.begin(), words.end());
  RecordingSleeper sleeper;
  ScopedDefaultSleeper guard(&sleeper);
  CapturedStdout out;
  const int status = qzbacktest_main(args, hooks);
  return {status, out.take()};
}

}  // namespace qz::testing
