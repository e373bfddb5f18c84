#include "qzbacktest/config/backtest_config.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/optimizer/optimizer.h"
#include "qzhelper/calendar_day.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/ini.h"
#include "qzhelper/localtime.h"
#include "qzhelper/nearest_name.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/timetable.h"

namespace qz {

namespace {

// A stop for bad settings: the message, a pause to read it, exit status 1.
[[noreturn]] void config_stop(const std::string& message, bool pause = true) {
  if (pause) refuse_run(message);
  print(message);
  throw ExitRequest{1};
}

constexpr const char* kIntervalLetters[] = {"a", "b", "c", "d", "e", "f", "g"};

constexpr double kMaxStartBalanceUsdt = 1e15;

// The keys of each strategy's windows (every candidate of each counts).
const OrderedMap<std::string, std::vector<std::string>> kWindowKeys = {
    {"quadreg", {"len_max"}},
    {"ma3", {"ma3_long", "ema_long", "len_max"}},
    {"rebal", {"len_max"}},
    {"new", {"kvo_slow", "len_max"}}};

bool is_yes(const IniSection& section, const std::string& key) {
  auto it = section.find(key);
  return it != section.end() && it->second == "yes";
}

// A setting read as Python's int() or float() reads it (`read`); a text that
// does not read stops the program naming file, section, key and value, as
// every other setting error does.
template <typename Read>
auto number_setting(const BacktestConfigValues& cfg, const std::string& section, const std::string& key,
                    const std::string& text, const char* why, Read read) {
  try {
    return read(text);
  } catch (const ConversionError&) {
    refuse_setting(cfg.place(section), SettingsError(key, text, why));
  }
}

std::int64_t int_setting(const BacktestConfigValues& cfg, const std::string& section, const std::string& key,
                         const std::string& text) {
  return number_setting(cfg, section, key, text, "is no whole number",
                        [&](const std::string& t) { return to_int(t, key); });
}

// A number of section [test] that a run computes with: as float() reads it,
// and finite.
double test_number(const BacktestConfigValues& cfg, const std::string& key) {
  const std::string& text = cfg.value("test", key);
  const double v = number_setting(cfg, "test", key, text, "is no number",
                                  [&](const std::string& t) { return to_float(t, key); });
  if (!std::isfinite(v))
    refuse_setting(cfg.place("test"), SettingsError(key, text, "is not a finite number"));
  return v;
}

// Each later interval letter that has a date key while `missing` lacks one
// of its own, said once: the scan stops at `missing`.
// Intervals that share a day: the interval run later is then no test out of
// the sample for the sets the one before kept. Each pair is named by the two
// dates that overlap (an end on the next one's start day counts: that day's
// candles belong to both).
void warn_overlapping_intervals(const std::vector<TestInterval>& intervals) {
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    for (std::size_t j = i + 1; j < intervals.size(); ++j) {
      const TestInterval& a = intervals[i];
      const TestInterval& b = intervals[j];
      if (b.teststartdate > a.testenddate || a.teststartdate > b.testenddate) continue;
      const bool b_later = b.teststartdate >= a.teststartdate;
      const TestInterval& first = b_later ? a : b;
      const TestInterval& second = b_later ? b : a;
      print(
          pyfmt("Warning - test intervals {} and {} overlap: {}_startdate {} is not after {}_enddate {} - "
                "interval {} is not out of sample for the sets interval {} kept",
                a.letter, b.letter, second.letter, second.startdate, first.letter, first.enddate, b.letter,
                a.letter));
    }
  }
}

void warn_ignored_intervals(const IniSection& test, const std::vector<std::string>& letters,
                            std::size_t missing) {
  const std::string& gap = letters[missing];
  for (std::size_t k = missing; k < letters.size(); ++k) {
    const std::string& t = letters[k];
    const bool has_start = test.contains(t + "_startdate"), has_end = test.contains(t + "_enddate");
    if (k == missing) {
      if (has_start != has_end)
        print(pyfmt("Warning - interval {} is ignored: {}_{} is not set", t, t,
                    has_start ? "enddate" : "startdate"));
    } else if (has_start || has_end) {
      print(pyfmt("Warning - interval {} is ignored: {} is not set", t, gap));
    }
  }
}

// The market range is read from the trends of the `rangelist` pairs, split
// at single blanks as the strategies split it: there must be one, and each
// must be a pair of the run.
void check_rangelist(const BacktestConfigValues& cfg) {
  const std::string& text = cfg.value("common", "rangelist");
  auto refuse = [&](const std::string& why) {
    refuse_setting(cfg.place("common"), SettingsError("rangelist", text, why));
  };
  if (text.empty()) refuse("names no pair: the market range is read from the trends of these pairs");
  for (const std::string& name : split(to_upper(text), " ")) {
    if (name.empty()) refuse("has an empty pair name (two blanks in a row)");
    if (std::find(cfg.list_coinnames.begin(), cfg.list_coinnames.end(), name) == cfg.list_coinnames.end())
      refuse(pyfmt("the pair {} is not in 'pairslist' of section [common]", name));
  }
}

// An interval runs from 00:00 of its start date up to 00:00 of its end date:
// one that ends where or before it starts holds no candle.
[[noreturn]] void refuse_empty_interval(const BacktestConfigValues& cfg, const TestInterval& iv) {
  const std::string start = format_localtime(iv.teststartdate, "%d-%m-%Y");
  const std::string end = format_localtime(iv.testenddate, "%d-%m-%Y");
  // 36 hours after a midnight is the next day, whatever a change of summer
  // time makes of that day's length.
  const std::string next = format_localtime(iv.teststartdate + 36 * 3600, "%d-%m-%Y");
  const std::string where =
      iv.testenddate == iv.teststartdate ? "where it starts" : "before it starts at 00:00 of " + start;
  config_stop(pyfmt("\nError - {}: interval {} is empty: it ends at 00:00 of {}, {}; one day is {} to {}\n",
                    cfg.place("test"), iv.letter, end, where, start, next));
}

// Which candle begins and ends each interval, for a zone (or a candle
// length) where a date's midnight is no candle's start: the dates then do not
// say it, and the results depend on it.
std::string off_midnight_notice(const BacktestConfigValues& cfg) {
  const std::string fmt = "%d-%m-%Y %H:%M";
  std::string text = pyfmt(
      "\nNote - in this zone a test date's midnight is no start of a {} candle ({} candles start every {} "
      "seconds from 00:00 UTC): each interval runs from the first candle at or after the midnight of its "
      "start date to the first one at or after the midnight of its end date, in local time:",
      cfg.period, cfg.period, cfg.period_secs);
  for (const TestInterval& iv : cfg.intervals)
    text += pyfmt("\n- interval {} ({} to {}): from the candle of {} to the candle of {}", iv.letter,
                  iv.startdate, iv.enddate, format_localtime(iv.teststartdate, fmt),
                  format_localtime(iv.testenddate, fmt));
  return text + "\n";
}

}  // namespace

double first_candle_from(double local_midnight, std::int64_t period_secs) {
  // Exact: a multiple divides to a whole number, and any other time lies at
  // least a second away from one.
  const auto p = static_cast<double>(period_secs);
  return std::ceil(local_midnight / p) * p;
}

void refuse_run(const std::string& message) {
  print(message);
  default_sleeper().sleep(3);
  throw ExitRequest{1};
}

void refuse_setting(const std::string& where, const SettingsError& e) {
  refuse_run(pyfmt("\nError - {}: {}\n", where, e.what()));
}

const IniSection& BacktestConfigValues::section(const std::string& name) const {
  auto it = config.find(name);
  if (it != config.end()) return it->second;
  // A misspelt section is named, as a misspelt key is.
  std::vector<std::string_view> names;
  for (const auto& [section_name, keys] : config) names.push_back(section_name);
  const std::string_view near = nearest_name(name, names);
  throw std::out_of_range(
      pyfmt("the configuration '{}' has no section [{}]{}", configfile, name,
            near.empty() ? std::string() : pyfmt(". It has [{}] - a misspelling of it?", near)));
}

const std::string& BacktestConfigValues::value(const std::string& sec, const std::string& key) const {
  const IniSection& s = section(sec);
  auto it = s.find(key);
  if (it == s.end())
    throw std::out_of_range("section [" + sec + "] of the configuration has no key '" + key + "'");
  return it->second;
}

std::string BacktestConfigValues::place(const std::string& name) const {
  return pyfmt("section [{}] of '{}'", name, configfile);
}

double parse_local_date(const std::string& text) {
  const CalendarDay d = parse_calendar_day(text);
  std::tm tm{};
  tm.tm_mday = d.day;
  tm.tm_mon = d.month - 1;
  tm.tm_year = d.year - 1900;
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm));
}

void add_config_keys(KnownSettings& known, const std::string& strategy) {
  using enum SettingForm;
  known.add("test", {{"strategy"},
                     {"max_combinations"},
                     {"volume_min"},
                     {"price_min"},
                     {"strat_firststratcheck"},
                     {"zip_logcsv", yes_no},
                     {"dustlimit_usdt"},
                     {"startbalance_usdt"},
                     {"fees"},
                     {"spread"},
                     {"cryptocompare_key"},
                     {"filter_keep_best"},
                     {"test_abort_at_maxdd"}});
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

void read_backtest_config(const CommandLine& cl, BacktestConfigValues& cfg, const ConfigLoaded& loaded) {
  const bool generateonly = cl.prgmode == "generateonly";
  std::error_code ec;
  if (!std::filesystem::exists(cl.configfile, ec))
    config_stop(pyfmt("\nError - couldn't find config file '{}' in {}.\n", cl.configfile,
                      std::filesystem::current_path(ec).string()));
  print(pyfmt("Loading backtest config from file '{}' ...\n", cl.configfile));
  cfg.config = read_ini_file(cl.configfile, &cfg.default_keys, &cfg.config_text);
  cfg.configfile = cl.configfile;
  backtest::qz_setdebug(cfg.value("debug", "debug_qzbacktest"));

  cfg.strategy = cfg.value("test", "strategy");
  if (cfg.strategy != "quadreg" && cfg.strategy != "ma3" && cfg.strategy != "rebal" &&
      cfg.strategy != "new") {
    print(pyfmt("\nError - unknown strategy '{}'", cfg.strategy));
    config_stop("You can only use 'quadreg' or 'ma3' or 'rebal'");
  }
  if (loaded) loaded(cfg);
  const std::string& max_text = cfg.value("test", "max_combinations");
  cfg.max_combinations = cfg.no_combinations = int_setting(cfg, "test", "max_combinations", max_text);
  if (cl.no_split > 0 && cl.no_split > cfg.no_combinations)
    cfg.max_combinations = cfg.no_combinations = cl.no_split;
  // A run over the sets of a file (-r) draws none; every other run draws
  // this many, or the count of -g.
  if (cl.prgmode != "runinput" && cl.no_gen <= 0 && cfg.max_combinations < 1)
    refuse_setting(cfg.place("test"), SettingsError("max_combinations", max_text,
                                                    "must be at least 1: no parameter set would run"));

  const IniSection& test = cfg.section("test");
  if (!test.contains("volume_min") || !test.contains("price_min"))
    config_stop("\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n");
  cfg.medianvolume = test_number(cfg, "volume_min");
  cfg.medianprice = test_number(cfg, "price_min");

  // Test intervals: letters from "a" on, as far as both dates are given.
  cfg.maxstartdate = cfg.maxenddate = -1;
  cfg.list_testintervals.clear();
  cfg.intervals.clear();
  if (!generateonly) print("Checking test intervals");
  const std::vector<std::string> letters(std::begin(kIntervalLetters), std::end(kIntervalLetters));
  for (std::size_t k = 0; k < letters.size(); ++k) {
    const std::string& letter = letters[k];
    const std::string key_start = letter + "_startdate", key_end = letter + "_enddate";
    if (!test.contains(key_start) || !test.contains(key_end)) {
      warn_ignored_intervals(test, letters, k);
      break;
    }
    TestInterval iv{letter, test.at(key_start), test.at(key_end)};
    auto date = [&](const std::string& key, const std::string& text) {
      try {
        return parse_local_date(text);
      } catch (const std::invalid_argument& e) {
        refuse_setting(cfg.place("test"), SettingsError(key, text, e.what()));
      }
    };
    iv.teststartdate = date(key_start, iv.startdate);
    iv.testenddate = date(key_end, iv.enddate);
    if (!generateonly && iv.testenddate <= iv.teststartdate) refuse_empty_interval(cfg, iv);
    if (cfg.maxstartdate == -1 || iv.teststartdate < cfg.maxstartdate) cfg.maxstartdate = iv.teststartdate;
    if (cfg.maxenddate == -1 || iv.testenddate > cfg.maxenddate) cfg.maxenddate = iv.testenddate;
    if (!generateonly) print(pyfmt("- found teststartdate = {}, testenddate = {}", iv.startdate, iv.enddate));
    cfg.list_testintervals.push_back(letter);
    cfg.intervals.push_back(iv);
  }
  if (cfg.intervals.empty())
    config_stop(
        pyfmt("\nError - section [test] of '{}' names no test interval (a_startdate and a_enddate).\n",
              cl.configfile));
  if (!generateonly) warn_overlapping_intervals(cfg.intervals);
  cfg.s_maxstartdate = format_localtime(cfg.maxstartdate, "%d-%m-%Y");
  cfg.s_maxenddate = format_localtime(cfg.maxenddate, "%d-%m-%Y");
  if (!generateonly)
    print(pyfmt("Enclosing time interval:\n- maxstartdate = {}, maxenddate = {}\n", cfg.s_maxstartdate,
                cfg.s_maxenddate));
  if (generateonly) return;

  cfg.testtime_offset = 0;
  if (test.contains("strat_firststratcheck"))
    cfg.testtime_offset = int_setting(cfg, "test", "strat_firststratcheck",
                                      replace_all(test.at("strat_firststratcheck"), "h", ""));

  const IniSection& strat = cfg.section(cfg.strategy);
  cfg.period = cfg.value(cfg.strategy, "candle_length");
  cfg.period_secs = candle_length_seconds(cfg.period);
  if (cfg.period_secs == 0)
    config_stop(
        pyfmt("\nError - unknown period '{}' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d", cfg.period),
        false);
  if (is_yes(test, "zip_logcsv")) cfg.zip_use = 1;
  bool off_midnight = false;
  for (TestInterval& iv : cfg.intervals) {
    const double start_midnight = iv.teststartdate, end_midnight = iv.testenddate;
    iv.teststartdate = first_candle_from(iv.teststartdate, cfg.period_secs);
    iv.testenddate = first_candle_from(iv.testenddate, cfg.period_secs);
    off_midnight = off_midnight || iv.teststartdate != start_midnight || iv.testenddate != end_midnight;
    if (iv.testenddate <= iv.teststartdate)
      config_stop(
          pyfmt("\nError - {}: interval {} ({} to {}) holds no {} candle: none starts between its "
                "midnights\n",
                cfg.place("test"), iv.letter, iv.startdate, iv.enddate, cfg.period));
  }
  cfg.maxstartdate = first_candle_from(cfg.maxstartdate, cfg.period_secs);
  cfg.maxenddate = first_candle_from(cfg.maxenddate, cfg.period_secs);
  if (off_midnight) print(off_midnight_notice(cfg));

  static const OrderedMap<std::string, std::string> kBanner = {
      {"quadreg", "Backtesting QuadReg with {} candles\n"},
      {"ma3", "Backtesting MovingAverages3 with {} candles\n"},
      {"rebal", "Backtesting Rebalancing with {} candles\n"},
      {"new", "Backtesting new ideas with {} candles\n"}};
  print(pyfmt(kBanner.at(cfg.strategy), cfg.period));

  cfg.dustlimit_usdt = test_number(cfg, "dustlimit_usdt");
  cfg.startbalance_usdt = test_number(cfg, "startbalance_usdt");
  // Every run starts with it: a run refuses a start balance that is not above 0.
  if (!(cfg.startbalance_usdt > 0.0))
    refuse_setting(cfg.place("test"),
                   SettingsError("startbalance_usdt", cfg.value("test", "startbalance_usdt"),
                                 "must be above 0: every run starts with it"));
  // A run holds coins bought for this balance at prices far below 1 USDT and
  // sums them again: from some 1e300 on those figures overflow to inf and nan,
  // and such a run would be ranked best. No market holds more than 1e15 USDT.
  if (cfg.startbalance_usdt > kMaxStartBalanceUsdt)
    refuse_setting(cfg.place("test"),
                   SettingsError("startbalance_usdt", cfg.value("test", "startbalance_usdt"),
                                 "must be at most 1e15: a run's money figures (coin amounts, their sums) "
                                 "would no longer be finite numbers"));
  cfg.fees = test_number(cfg, "fees") / 100;
  cfg.spread = test_number(cfg, "spread") / 100;

  cfg.cache_enable = 0;
  if (is_yes(strat, "cache_enable")) {
    cfg.cache_enable = 1;
    print("Cache enabled.\n");
  }
  hlpr_setdebug(cfg.value("debug", "debug_qzhelper"));

  // Pairs: "BTC/USDT" first, upper case, single blanks.
  const std::string& configured = cfg.value("common", "pairslist");
  std::string pairslist = "BTC/USDT " + replace_all(to_upper(configured), "BTC/USDT", "");
  while (pairslist.find("  ") != std::string::npos) pairslist = replace_all(pairslist, "  ", " ");
  cfg.pairslist = pairslist;
  cfg.list_coinnames.clear();
  for (auto& name : split(to_upper(pairslist), " "))
    if (!name.empty()) cfg.list_coinnames.push_back(name);
  if (cfg.list_coinnames.size() < 2)
    config_stop(pyfmt("\nError - to few pairs in 'pairlist' ({})", configured));
  // Each pair is one coin of the price matrix: a pair named twice would be
  // read twice but trade as one, and the run would stop later naming another
  // pair.
  for (auto it = cfg.list_coinnames.begin(); it != cfg.list_coinnames.end(); ++it) {
    if (std::find(cfg.list_coinnames.begin(), it, *it) != it)
      refuse_setting(cfg.place("common"),
                     SettingsError("pairslist", configured,
                                   pyfmt("the pair {} is listed twice: each pair is traded once", *it)));
  }
  print(pyfmt("Checking candle data for pairs:\n{}\n", cfg.pairslist));
  check_rangelist(cfg);

  // The candle folder is made by a download that writes into it, not here: a
  // run refused later would leave it behind empty.
  std::fflush(stdout);

  // The longest window any set can ask for decides the look-back of the matrix.
  cfg.lenmax = 0;
  bool first = true;
  for (const auto& key : kWindowKeys.at(cfg.strategy)) {
    for (const auto& text : split(cfg.value(cfg.strategy, key), " ")) {
      std::int64_t n = int_setting(cfg, cfg.strategy, key, text);
      if (key == "kvo_slow") n *= 3;
      if (first || n > cfg.lenmax) {
        cfg.lenmax = n;
        cfg.lenmax_key = key;
      }
      first = false;
    }
  }
  cfg.cc_key = cfg.value("test", "cryptocompare_key");
}

void read_filter_settings(BacktestConfigValues& cfg) {
  cfg.filter_keep_best = test_number(cfg, "filter_keep_best") / 100;
  if (cfg.filter_keep_best < 0.6)
    cfg.filter_keep_best = 0.6;
  else if (cfg.filter_keep_best > 1.0)
    cfg.filter_keep_best = 1.0;
  cfg.test_abort_at_maxdd = test_number(cfg, "test_abort_at_maxdd");
}

}  // namespace qz
