// The backtest configuration (INI): the strategy, the number of sets, the
// liquidity limits, the test intervals, the candle length, money settings,
// the pair list and the longest candle window of the grid.
//
//   qz::BacktestConfigValues cfg;
//   qz::read_backtest_config(cmdline, cfg, warn);   // prints its report; throws ExitRequest{1} on bad
//   settings qz::read_filter_settings(cfg);           // filter_keep_best, test_abort_at_maxdd
//
// Settings read without a presence test that are missing, or values that do
// not convert, throw ordinary errors (std::out_of_range, ConversionError).
// Values that convert but cannot be run with (a number that is not finite, a
// date that does not exist, no set to draw, a range pair the run does not
// trade) stop the program with status 1, naming section, key and value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qzbacktest/config/command_line.h"
#include "qzhelper/known_settings.h"
#include "qzhelper/ordered_map.h"
#include "qzstrat_base/settings_check.h"
#include "qzstrat_base/strategy_keys.h"

namespace qz {

struct TestInterval {
  std::string letter;     // "a" .. "g"
  std::string startdate;  // as configured, "%d-%m-%Y"
  std::string enddate;
  // Epoch seconds: local midnight as read, then its first candle
  // (first_candle_from) once the candle length is known.
  double teststartdate = 0;
  double testenddate = 0;
};

struct BacktestConfigValues {
  IniConfig config;
  std::string configfile;
  // The file's bytes as the run read them: the archive keeps these, not the
  // file as an edit during the run left it.
  std::string config_text;
  std::vector<std::string> default_keys;  // the keys of DEFAULT
  std::string strategy;
  std::int64_t max_combinations = 0;
  std::int64_t no_combinations = 0;
  double medianvolume = 0, medianprice = 0;
  std::vector<std::string> list_testintervals;
  std::vector<TestInterval> intervals;
  double maxstartdate = -1, maxenddate = -1;
  std::string s_maxstartdate, s_maxenddate;
  std::int64_t testtime_offset = 0;
  std::string period;
  std::int64_t period_secs = 0;
  int zip_use = 0;
  double dustlimit_usdt = 0, startbalance_usdt = 1000, fees = 0, spread = 0;
  int cache_enable = 0;
  std::string pairslist;
  std::vector<std::string> list_coinnames;
  std::int64_t lenmax = 0;
  std::string lenmax_key;  // the window key of the strategy's section that gives lenmax
  std::string cc_key;
  double filter_keep_best = 0;
  double test_abort_at_maxdd = 0.5;

  const IniSection& section(const std::string& name) const;
  const std::string& value(const std::string& section, const std::string& key) const;
  // "section [<name>] of '<configfile>'", the place a refusal names.
  std::string place(const std::string& section) const;
};

// Called once the file is read and its strategy known, before anything else
// of it is read (the settings warnings).
using ConfigLoaded = std::function<void(const BacktestConfigValues&)>;

// Steps up to the price-service key; in generate-only mode only the strategy,
// counts, limits and intervals. Prints the report lines.
void read_backtest_config(const CommandLine& cl, BacktestConfigValues& cfg, const ConfigLoaded& loaded = {});
// The settings the two readers above read in [test], [common] and [debug],
// and in the strategy's section beyond what the strategy reads (its candle
// length, cache switch and windows).
void add_config_keys(KnownSettings& known, const std::string& strategy);
// The share kept after each interval (clamped to 0.6 .. 1.0) and the drawdown limit.
void read_filter_settings(BacktestConfigValues& cfg);

// Ends the program before it runs: prints `message`, pauses 3 s to let it be
// read and throws ExitRequest{1}.
[[noreturn]] void refuse_run(const std::string& message);

// Ends the program for a setting it cannot run with: prints
// "\nError - <where>: setting '<key>' = '<value>': <why>\n", pauses 3 s to let
// it be read and throws ExitRequest{1}.
[[noreturn]] void refuse_setting(const std::string& where, const SettingsError& e);

// "%d-%m-%Y" at local midnight, as Python's datetime.strptime reads it: a day
// of 1 to 31 and a month of 1 to 12, each with one or two digits, a year of
// four digits, and a day that exists in that month (31-09-2020 does not).
// Throws std::invalid_argument saying why a text is no such date.
double parse_local_date(const std::string& text);
// Candles lie on a grid of whole multiples of their length since the epoch;
// a local midnight misses it in zones a half or quarter hour off UTC, and for
// 4h and 1d candles in most zones. Every bound of a test interval is the
// first candle that starts at or after its midnight (`period_secs` > 0): the
// interval checks and the runs take the same rows.
double first_candle_from(double local_midnight, std::int64_t period_secs);

}  // namespace qz
