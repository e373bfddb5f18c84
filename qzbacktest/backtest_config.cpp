/*
 * Turns the backtester's INI file into checked, typed values: test intervals, candle length,
 * pairs, fees and the longest window. read_backtest_config does the main pass and has to run
 * first, because section, value and read_filter_settings look things up in the text it loads. Bad
 * values it tests for itself end in config_stop, while a missing section or key that is asked for
 * by name throws std::out_of_range. The strategy name picks the window keys, the banner and the
 * section read, so it is checked before any of them.
 */
#include "qzbacktest/backtest_config.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/optimizer.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/ini.h"
#include "qzhelper/localtime.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A stop for bad settings: the message, a pause to read it, exit status 1.
[[noreturn]] void config_stop(const std::string& message, bool pause = true) {
  print(message);
  if (pause) default_sleeper().sleep(3);
  // Thrown instead of ending the process here, so whoever catches it decides how the program
  // closes.
  throw ExitRequest{1};
}

// Both the registration of known keys and the reading of dates walk this list, so a new letter
// here extends both.
constexpr const char* kIntervalLetters[] = {"a", "b", "c", "d", "e", "f", "g"};

// The keys of each strategy's windows (every candidate of each counts).
const OrderedMap<std::string, std::vector<std::string>> kWindowKeys = {
    {"quadreg", {"len_max"}}, {"ma3", {"ma3_long", "ema_long", "len_max"}}, {"rebal", {"len_max"}},
    {"new", {"kvo_slow", "len_max"}}};

// Matches the exact text "yes": a missing key, "Yes" or "1" all count as no.
bool is_yes(const IniSection& section, const std::string& key) {
  auto it = section.find(key);
  return it != section.end() && it->second == "yes";
}

}  // namespace

// Returns a reference into config, not a copy, so it must not be kept across a new load of config.
const IniSection& BacktestConfigValues::section(const std::string& name) const {
  auto it = config.find(name);
  if (it == config.end()) throw std::out_of_range("the configuration has no section [" + name + "]");
  return it->second;
}

const std::string& BacktestConfigValues::value(const std::string& sec, const std::string& key) const {
  const IniSection& s = section(sec);
  auto it = s.find(key);
  if (it == s.end()) throw std::out_of_range("section [" + sec + "] of the configuration has no key '" + key + "'");
  return it->second;
}

// Gives local midnight of the day, as the time fields of tm stay zero. The whole text must be used
// up: "31-01-2020 12" is refused because strptime stops before the end.
double parse_local_date(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%d-%m-%Y", &tm);
  if (end == nullptr || *end != '\0')
    throw std::invalid_argument("'" + text + "' is no date of the form day-month-year (31-01-2020)");
  // A negative value makes mktime work out itself whether summer time applies on that date; 0
  // would shift summer dates by an hour in zones that have it.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

// An unknown or differently written period, such as "1H", gives 0, which the caller has to test
// before dividing by it.
std::int64_t period_seconds(const std::string& period) {
  static const OrderedMap<std::string, std::int64_t> kSeconds = {{"1d", 86400}, {"4h", 14400}, {"2h", 7200},
                                                                 {"1h", 3600},  {"30m", 1800}, {"15m", 900},
                                                                 {"5m", 300},   {"1m", 60}};
  auto it = kSeconds.find(period);
  return it == kSeconds.end() ? 0 : it->second;
}

// Starts from the strategy's column names and appends the further keys its code reads. add skips
// names already in the list, so it brings in no duplicates and the order of the columns is kept.
std::vector<std::string> required_strategy_keys(const std::string& strategy) {
  std::vector<std::string> keys = strategy_columns(strategy);
  auto add = [&keys](std::initializer_list<const char*> more) {
    for (const char* k : more)
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  };
  // The shared stop-loss check reads the side stop and take-profit of every strategy.
  if (strategy != "rebal") add({"sl_side_sl", "sl_side_tp"});
  // The range-index strategy's check, schedule and parameter listing.
  if (strategy == "new")
    add({"buyshare", "bull_maxcoins", "side_maxcoins", "bear_maxcoins", "kvo_slow", "roof_min", "roof_max", "ema_use",
         "ema_fast", "ema_slow", "osc_type", "osc_candles", "kvo_fast_factor", "kvo_signal", "kvo_mindiff", "bb_sma",
         "bb_minwidth", "bb_sma_trend_bull", "bb_sma_trend_bear", "bb_sma_trend_candlecount"});
  return keys;
}

void add_config_keys(KnownSettings& known, const std::string& strategy) {
  using enum SettingForm;
  known.add("test", {{"strategy"}, {"max_combinations"}, {"volume_min"}, {"price_min"},
                     {"strat_firststratcheck"}, {"zip_logcsv", yes_no}, {"dustlimit_usdt"},
                     {"startbalance_usdt"}, {"fees"}, {"spread"}, {"cryptocompare_key"}, {"filter_keep_best"},
                     {"test_abort_at_maxdd"}});
  // Registers the dates of all seven letters, including those the reader would not reach after a
  // gap in the letters.
  for (const char* letter : kIntervalLetters) {
    const std::string start = std::string(letter) + "_startdate", end = std::string(letter) + "_enddate";
    known.add("test", {{start}, {end}});
  }
  known.add("common", {{"pairslist"}});
  known.add("debug", {{"debug_qzbacktest"}, {"debug_qzhelper"}});
  known.add(strategy, {{"candle_length"}, {"cache_enable", yes_no}});
  if (auto it = kWindowKeys.find(strategy); it != kWindowKeys.end())
    for (const std::string& key : it->second) known.add(strategy, {{key}});
}

// With prgmode "generateonly" the work ends after the intervals; period, fees, pairs and lenmax
// then keep whatever cfg held before the call.
void read_backtest_config(const CommandLine& cl, BacktestConfigValues& cfg, const ConfigLoaded& loaded) {
  const bool generateonly = cl.prgmode == "generateonly";
  std::error_code ec;
  // The error_code form does not throw, so a path that cannot be examined is reported like a
  // missing file.
  if (!std::filesystem::exists(cl.configfile, ec))
    config_stop(pyfmt("\nError - couldn't find config file '{}'.\n", cl.configfile));
  print(pyfmt("Loading backtest config from file '{}' ...\n", cl.configfile));
  cfg.config = read_ini_file(cl.configfile, &cfg.default_keys);
  backtest::qz_setdebug(cfg.value("debug", "debug_qzbacktest"));

  cfg.strategy = cfg.value("test", "strategy");
  if (cfg.strategy != "quadreg" && cfg.strategy != "ma3" && cfg.strategy != "rebal" && cfg.strategy != "new") {
    print(pyfmt("\nError - unknown strategy '{}'", cfg.strategy));
    config_stop("You can only use 'quadreg' or 'ma3' or 'rebal'");
  }
  // At this point the callback can rely on the raw config and a valid strategy name; the numbers,
  // intervals and pairs are not converted yet.
  if (loaded) loaded(cfg);
  cfg.max_combinations = cfg.no_combinations = to_int(cfg.value("test", "max_combinations"), "max_combinations");
  // The command line can raise the limit but not lower it: with max_combinations 100, no_split 400
  // gives 400, while 50 leaves 100.
  if (cl.no_split > 0 && cl.no_split > cfg.no_combinations) cfg.max_combinations = cfg.no_combinations = cl.no_split;

  const IniSection& test = cfg.section("test");
  if (!test.contains("volume_min") || !test.contains("price_min"))
    config_stop("\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n");
  cfg.medianvolume = to_float(test.at("volume_min"), "volume_min");
  cfg.medianprice = to_float(test.at("price_min"), "price_min");

  // Test intervals: letters from "a" on, as far as both dates are given.
  cfg.maxstartdate = cfg.maxenddate = -1;
  // Emptied so that reading into the same cfg again does not append to the old intervals.
  cfg.list_testintervals.clear();
  cfg.intervals.clear();
  if (!generateonly) print("Checking test intervals");
  for (const char* letter : kIntervalLetters) {
    const std::string key_start = std::string(letter) + "_startdate", key_end = std::string(letter) + "_enddate";
    // The first letter without both dates ends the list: with a, b and d given, d is ignored.
    if (!test.contains(key_start) || !test.contains(key_end)) break;
    TestInterval iv{letter, test.at(key_start), test.at(key_end)};
    iv.teststartdate = parse_local_date(iv.startdate);
    iv.testenddate = parse_local_date(iv.enddate);
    // The value -1 stands for "none yet". Intervals 01-01 to 01-03 and 01-02 to 01-06 of one year
    // give 01-01 to 01-06; any gap between intervals is covered too.
    if (cfg.maxstartdate == -1 || iv.teststartdate < cfg.maxstartdate) cfg.maxstartdate = iv.teststartdate;
    if (cfg.maxenddate == -1 || iv.testenddate > cfg.maxenddate) cfg.maxenddate = iv.testenddate;
    if (!generateonly) print(pyfmt("- found teststartdate = {}, testenddate = {}", iv.startdate, iv.enddate));
    cfg.list_testintervals.push_back(letter);
    cfg.intervals.push_back(iv);
  }
  if (cfg.intervals.empty())
    config_stop(pyfmt("\nError - section [test] of '{}' names no test interval (a_startdate and a_enddate).\n",
                      cl.configfile));
  cfg.s_maxstartdate = format_localtime(cfg.maxstartdate, "%d-%m-%Y");
  cfg.s_maxenddate = format_localtime(cfg.maxenddate, "%d-%m-%Y");
  if (!generateonly)
    print(pyfmt("Enclosing time interval:\n- maxstartdate = {}, maxenddate = {}\n", cfg.s_maxstartdate,
                cfg.s_maxenddate));
  if (generateonly) return;

  cfg.testtime_offset = 0;
  if (test.contains("strat_firststratcheck"))
    cfg.testtime_offset = to_int(replace_all(test.at("strat_firststratcheck"), "h", ""), "strat_firststratcheck");

  const IniSection& strat = cfg.section(cfg.strategy);
  cfg.period = cfg.value(cfg.strategy, "candle_length");
  cfg.period_secs = period_seconds(cfg.period);
  // Zero must not get further: the matrix size is a division by the period, and create_matrix
  // refuses a period below 1.
  if (cfg.period_secs == 0)
    config_stop(pyfmt("\nError - unknown period '{}' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d", cfg.period),
                false);
  if (is_yes(test, "zip_logcsv")) cfg.zip_use = 1;

  static const OrderedMap<std::string, std::string> kBanner = {
      {"quadreg", "Backtesting QuadReg with {} candles\n"},
      {"ma3", "Backtesting MovingAverages3 with {} candles\n"},
      {"rebal", "Backtesting Rebalancing with {} candles\n"},
      {"new", "Backtesting new ideas with {} candles\n"}};
  print(pyfmt(kBanner.at(cfg.strategy), cfg.period));

  cfg.dustlimit_usdt = to_float(cfg.value("test", "dustlimit_usdt"), "dustlimit_usdt");
  cfg.startbalance_usdt = to_float(cfg.value("test", "startbalance_usdt"), "startbalance_usdt");
  // The file holds percent and the runs use fractions: 0.1 becomes 0.001.
  cfg.fees = to_float(cfg.value("test", "fees"), "fees") / 100;
  cfg.spread = to_float(cfg.value("test", "spread"), "spread") / 100;

  cfg.cache_enable = 0;
  if (is_yes(strat, "cache_enable")) {
    cfg.cache_enable = 1;
    print("Cache enabled.\n");
  }
  hlpr_setdebug(cfg.value("debug", "debug_qzhelper"));

  // Pairs: "BTC/USDT" first, upper case, single blanks.
  const std::string& configured = cfg.value("common", "pairslist");
  // "BTC/USDT" is cut from wherever it was configured and put in front, since the price matrix
  // treats index 0 as that pair. "eth/btc btc/usdt ltc/btc" becomes "BTC/USDT ETH/BTC  LTC/BTC",
  // and the loop below closes the double blank.
  std::string pairslist = "BTC/USDT " + replace_all(to_upper(configured), "BTC/USDT", "");
  while (pairslist.find("  ") != std::string::npos) pairslist = replace_all(pairslist, "  ", " ");
  cfg.pairslist = pairslist;
  cfg.list_coinnames.clear();
  for (auto& name : split(to_upper(pairslist), " "))
    if (!name.empty()) cfg.list_coinnames.push_back(name);
  // "BTC/USDT" is in the list by construction, so fewer than two names means that no coin pair was
  // configured.
  if (cfg.list_coinnames.size() < 2) config_stop(pyfmt("\nError - to few pairs in 'pairlist' ({})", configured));
  print(pyfmt("Checking candle data for pairs:\n{}\n", cfg.pairslist));

  std::error_code ec2;
  if (!std::filesystem::exists("data", ec2)) std::filesystem::create_directory("data");
  std::fflush(stdout);

  // The longest window any set can ask for decides the look-back of the matrix.
  cfg.lenmax = 0;
  bool first = true;
  for (const auto& key : kWindowKeys.at(cfg.strategy)) {
    for (const auto& text : split(cfg.value(cfg.strategy, key), " ")) {
      std::int64_t n = to_int(text, key);
      // This window counts three times its setting: kvo_slow "50 60" with len_max "150" gives 150,
      // 180 and 150, so lenmax is 180.
      if (key == "kvo_slow") n *= 3;
      // The first number is taken whatever its size, so the result comes from the settings and not
      // from the starting 0.
      if (first || n > cfg.lenmax) cfg.lenmax = n;
      first = false;
    }
  }
  cfg.cc_key = cfg.value("test", "cryptocompare_key");
}

void read_filter_settings(BacktestConfigValues& cfg) {
  // Percent to a fraction, then held within 0.6 to 1.0: 50 ends as 0.6, 80 as 0.8 and 120 as 1.0.
  cfg.filter_keep_best = to_float(cfg.value("test", "filter_keep_best"), "filter_keep_best") / 100;
  if (cfg.filter_keep_best < 0.6)
    cfg.filter_keep_best = 0.6;
  else if (cfg.filter_keep_best > 1.0)
    cfg.filter_keep_best = 1.0;
  // Unlike the percentage above, this is taken as a fraction and not divided by 100.
  cfg.test_abort_at_maxdd = to_float(cfg.value("test", "test_abort_at_maxdd"), "test_abort_at_maxdd");
}

}  // namespace qz
