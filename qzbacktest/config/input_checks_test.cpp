// Every refusal that input can cause comes before the program writes or
// moves a file: each case runs the program in a folder that holds an earlier
// run's archive and expects the refusal's message, status 1 and the folder
// as it was (no parameter file, protocol or result, no archive moved aside).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qzbacktest/driver_state.h"
#include "qzcandlefile/csv_text.h"
#include "qzhelper/strings.h"
#include "testsupport/driver_folder.h"

namespace qz {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_program;

// A cell of the parameter file a case runs with -r; line 1 is the title row.
struct Cell {
  int line;
  const char* column;
  const char* value;
};

// "piece_a_in.csv": three sets (idx 0, 1, 2) drawn from the grid of `ini`,
// with `cells` changed.
void write_piece(testing::DriverFolder& f, const std::vector<Cell>& cells,
                 const std::vector<testing::IniOverride>& ini) {
  f.write_ini(ini);
  ASSERT_EQ(run_program({"-g", "3", "-o", "piece"}).status, 0);
  auto rows = backtest::internal::parse_csv(f.read("piece_a_in.csv"),
                                            {.max_fields = 1000, .max_field_bytes = 1000}, "piece_a_in.csv");
  for (const auto& c : cells) {
    const auto col = std::find(rows[0].begin(), rows[0].end(), c.column) - rows[0].begin();
    ASSERT_LT(static_cast<std::size_t>(col), rows[0].size()) << c.column;
    rows.at(static_cast<std::size_t>(c.line - 1))[static_cast<std::size_t>(col)] = c.value;
  }
  std::string text;
  for (const auto& row : rows) text += join(row, ",") + "\r\n";
  f.dir.write("piece_a_in.csv", text);
}

struct Refusal {
  std::vector<testing::IniOverride> ini;
  std::string message;
  std::vector<Cell> cells = {};  // with cells: a run of "piece_a_in.csv" (-r)
  std::vector<std::string> words = {};
  std::vector<testing::IniOverride> base = {};  // the configuration the cases change
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::DriverFolder f;
    std::vector<std::string> words = c.words;
    if (!c.cells.empty()) {
      write_piece(f, c.cells, c.base);
      words = {"-r", "piece_a_in.csv"};
    }
    std::vector<testing::IniOverride> ini = c.base;
    ini.insert(ini.end(), c.ini.begin(), c.ini.end());
    f.write_ini(ini);
    f.dir.write("qzbacktest.zip", "an earlier run's archive");
    f.dir.write("piece.zip", "an earlier piece's archive");
    const auto before = f.contents();
    const testing::ProgramRun r = run_program(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("Run A-0000")));
    EXPECT_EQ(f.contents(), before);
  }
}

const std::string kQuadReg = "\nError - section [quadreg] of 'qzbacktest.ini': ";
const std::string kTest = "\nError - section [test] of 'qzbacktest.ini': ";
const std::string kCommon = "\nError - section [common] of 'qzbacktest.ini': ";
const std::string kRebal = "\nError - section [rebal] of 'qzbacktest.ini': ";

// The default folder's candles run by the rebalancing strategy.
const std::vector<testing::IniOverride> kRebalIni = {{"test", "strategy", "rebal"},
                                                     {"debug", "debug_qzstrat_rebal", "0"},
                                                     {"rebal", "candle_length", "1h"},
                                                     {"rebal", "check_every4buy", "4h"},
                                                     {"rebal", "check_every4sell", "1h"},
                                                     {"rebal", "len_min", "8"},
                                                     {"rebal", "len_max", "24"},
                                                     {"rebal", "len_short_min", "4"},
                                                     {"rebal", "len_short_max", "12"},
                                                     {"rebal", "trend_short_min_r2", "0.6"},
                                                     {"rebal", "trend_short_drop_limit", "-1.0"},
                                                     {"rebal", "market_bull_trend", "0.1"},
                                                     {"rebal", "market_side_trend", "-0.1"},
                                                     {"rebal", "market_bear_trend", "-0.5"},
                                                     {"rebal", "coin_stable", "USDT"},
                                                     {"rebal", "coin_stable_share", "50 30"},
                                                     {"rebal", "coins_var", "ETH_XRP"},
                                                     {"rebal", "coins_max_diff", "10"},
                                                     {"rebal", "ema_short", "12"},
                                                     {"rebal", "sl_usage", "no"},
                                                     {"rebal", "sl_useatr", "no"},
                                                     {"rebal", "sl_candlecount", "3"},
                                                     {"rebal", "sl_loss", "-5"},
                                                     {"rebal", "sl_loss_bull", "-8"},
                                                     {"rebal", "cache_enable", "no"},
                                                     {"debug", "debug_qzstrat_quadreg", ""}};
const std::string kPiece = "\nError - parameter file 'piece_a_in.csv', ";

// Every candidate of every check interval, drawn or not, and every set of a
// -r file, against the candle length.
TEST(InputChecks, CheckIntervalsThatDoNotFitTheCandles) {
  expect_refusals({
      {{{"quadreg", "check_every4buy", "30m 4h"}},
       kQuadReg + "setting 'check_every4buy' = '30m': must be the same or bigger as candle_length '1h'\n"},
      {{{"quadreg", "check_every4sell", "0h"}},
       kQuadReg + "setting 'check_every4sell' = '0h': must be the same or bigger as candle_length '1h'\n"},
      {{{"quadreg", "check_every4sell", "1x"}},
       kQuadReg +
           "setting 'check_every4sell' = '1x': is in wrong format: a whole number followed by m, h or d"},
      {{{"quadreg", "check_every4buy", "4h 90m"}},
       kQuadReg + "setting 'check_every4buy' = '90m': must be a multiple of candle_length '1h'\n"},
      {{},
       kPiece +
           "line 3 (idx 1): setting 'check_every4buy' = '30m': must be the same or bigger as candle_length "
           "'1h'\n",
       {{3, "check_every4buy", "30m"}}},
  });
}

TEST(InputChecks, NumbersThatAreNotFinite) {
  expect_refusals({
      {{{"test", "fees", "nan"}}, kTest + "setting 'fees' = 'nan': is not a finite number\n"},
      {{{"test", "startbalance_usdt", "inf"}},
       kTest + "setting 'startbalance_usdt' = 'inf': is not a finite number\n"},
      {{{"test", "volume_min", "nan"}}, kTest + "setting 'volume_min' = 'nan': is not a finite number\n"},
      {{{"test", "test_abort_at_maxdd", "nan"}},
       kTest + "setting 'test_abort_at_maxdd' = 'nan': is not a finite number\n"},
      {{{"test", "filter_keep_best", "NaN"}},
       kTest + "setting 'filter_keep_best' = 'NaN': is not a finite number\n"},
      {{{"quadreg", "bull_trend_min_r2", "0.8 nan"}},
       kQuadReg + "setting 'bull_trend_min_r2' = 'nan': is not a finite number"},
      {{},
       kPiece + "line 2 (idx 0): setting 'market_side_trend' = '-inf': is not a finite number",
       {{2, "market_side_trend", "-inf"}}},
  });
}

TEST(InputChecks, ParameterFileSetsThatCannotRun) {
  expect_refusals({
      {{},
       kPiece +
           "line 3 (idx 0): line 2 has this idx already; each set needs an idx of its own, as its protocols "
           "are named after it\n",
       {{3, "idx", "0"}}},
      {{},
       kPiece +
           "line 2 (idx 0): its look-back of 60 candles reaches before the prepared candles: test interval "
           "'a' (from 03-01-2020) has 30 before it, as the longest window of section [quadreg] of "
           "'qzbacktest.ini' (30) asks for\n",
       {{2, "len_max", "60"}}},
      {{}, kPiece + "line 4 (idx x): setting 'idx' = 'x': is no whole number", {{4, "idx", "x"}}},
      {{},
       kPiece + "line 2 (idx 0): setting 'candle_length' = '4h': the candles are prepared as '1h', the "
                "candle_length of section [quadreg] of 'qzbacktest.ini'\n",
       {{2, "candle_length", "4h"}}},
      {{},
       "\nError - the parameter file 'piece_a_in.csv' has no column 'sl_side_tp', which the strategy "
       "needs.\n",
       {{1, "sl_side_tp", "sl_side_tq"}}},
  });
}

// The checks that need the candles come once they are read, still before
// the parameter file is written and an earlier archive moved aside.
TEST(InputChecks, IntervalsAndMoneyRefusedBeforeTheFirstWrite) {
  expect_refusals({
      {{{"test", "b_enddate", "11-01-2020"}},
       kTest +
           "setting 'b_enddate' = '11-01-2020': the interval ends after the candles: those of BTC/USDT in "
           "'data/usdt_btc_1h.csv' run from 01-01-2020 00:00 to 10-01-2020 23:00\n"},
      // An interval that ends before it starts is empty, whatever the candles.
      {{{"test", "a_enddate", "02-01-2020"}},
       kTest + "interval a is empty: it ends at 00:00 of 02-01-2020, before it starts at 00:00 of "
               "03-01-2020; one day is 03-01-2020 to 04-01-2020\n"},
      {{{"test", "a_startdate", "01-01-2020"}},
       kQuadReg +
           "setting 'len_max' = '24 30': a look-back of 30 candles before interval a (from 01-01-2020) "
           "reaches before the candles: those of BTC/USDT in 'data/usdt_btc_1h.csv' run from "
           "01-01-2020 00:00 to 10-01-2020 23:00, 0 candles before the interval\n"},
      {{{"test", "startbalance_usdt", "0"}},
       kTest + "setting 'startbalance_usdt' = '0': must be above 0: every run starts with it\n"},
      // Coins bought for it at prices far below 1 USDT overflowed: every
      // figure was inf or nan, and such a run ranked best.
      {{{"test", "startbalance_usdt", "1e308"}},
       kTest + "setting 'startbalance_usdt' = '1e308': must be at most 1e15: a run's money figures (coin "
               "amounts, their sums) would no longer be finite numbers\n"},
  });
}

// A date or look-back typo is refused against the candles there are, naming
// the setting, its value and where the candles start and end, before the
// price matrix is sized from it (once a year 0020 asked for 3.5 GB, and a
// year 9999 or a window of 1e8 candles ended in std::bad_alloc).
TEST(InputChecks, DatesAndLookBacksOutsideTheCandles) {
  const std::vector<testing::IniOverride> no_key = {{"test", "cryptocompare_key", ""}};
  const std::string span =
      "those of BTC/USDT in 'data/usdt_btc_1h.csv' run from 01-01-2020 00:00 (line 2) to 10-01-2020 23:00 "
      "(line 241)";
  expect_refusals({
      {{{"test", "a_startdate", "01-01-0020"}},
       kTest + "setting 'a_startdate' = '01-01-0020': the interval starts before the candles: " + span + "\n",
       {},
       {},
       no_key},
      {{{"test", "b_enddate", "31-12-9999"}},
       kTest + "setting 'b_enddate' = '31-12-9999': the interval ends after the candles: " + span + "\n",
       {},
       {},
       no_key},
      {{{"quadreg", "len_max", "24 100000000"}},
       kQuadReg +
           "setting 'len_max' = '24 100000000': a look-back of 100000000 candles before interval a (from "
           "03-01-2020) reaches before the candles: " +
           span + ", 48 candles before the interval\n",
       {},
       {},
       no_key},
  });
}

// A -r file that holds only its title row has nothing to run: refused before
// any candle is read (once a run ended with an empty result and "no result
// left").
TEST(InputChecks, AParameterFileWithoutASetIsRefused) {
  testing::DriverFolder f;
  f.write_ini();
  ASSERT_EQ(run_program({"-g", "2", "-o", "piece"}).status, 0);
  const std::string text = f.read("piece_a_in.csv");
  f.dir.write("piece_a_in.csv", text.substr(0, text.find("\r\n") + 2));
  const auto before = f.contents();
  const testing::ProgramRun r = run_program({"-r", "piece_a_in.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out,
              HasSubstr("\nError - the parameter file 'piece_a_in.csv' holds no parameter set (only its "
                        "title row): nothing to run.\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("checking pair")));
  EXPECT_EQ(f.contents(), before);
}

TEST(InputChecks, DatesThatDoNotExist) {
  expect_refusals({
      {{{"test", "a_startdate", "31-09-2020"}},
       kTest + "setting 'a_startdate' = '31-09-2020': is no date: month 9 of 2020 has 30 days\n"},
      {{{"test", "b_enddate", "30-02-2020"}},
       kTest + "setting 'b_enddate' = '30-02-2020': is no date: month 2 of 2020 has 29 days\n"},
      {{{"test", "a_startdate", "3.1.2020"}},
       kTest + "setting 'a_startdate' = '3.1.2020': is no date of the form day-month-year (31-01-2020)\n"},
  });
}

// Interval keys after a missing interval are ignored, and said so once.
TEST(InputChecks, IntervalsAfterAMissingOneAreNamed) {
  const struct {
    std::vector<testing::IniOverride> ini;
    std::string warning;
  } cases[] = {
      {{{"test", "d_startdate", "08-01-2020"}, {"test", "d_enddate", "09-01-2020"}},
       "\nWarning - interval d is ignored: c is not set\n"},
      {{{"test", "c_startdate", "08-01-2020"}, {"test", "e_enddate", "09-01-2020"}},
       "\nWarning - interval c is ignored: c_enddate is not set\nWarning - interval e is ignored: c is not "
       "set\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    testing::DriverFolder f;
    f.write_ini(c.ini);
    const testing::ProgramRun r = run_program({"-g", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr(c.warning));
    std::size_t said = 0;
    for (auto p = r.out.find("is ignored"); p != std::string::npos; p = r.out.find("is ignored", p + 1))
      ++said;
    EXPECT_EQ(said, static_cast<std::size_t>(std::count(c.warning.begin(), c.warning.end(), '\n') - 1));
    EXPECT_THAT(f.read("qzbacktest_a_in.csv"), Not(HasSubstr("c_equity")));
  }
}

// Intervals that share days are named by the two dates, touching ones too
// (the end day's candles are the next one's first).
TEST(InputChecks, OverlappingIntervalsAreNamed) {
  const struct {
    std::vector<testing::IniOverride> ini;
    std::string warning;  // "": none
  } cases[] = {
      {{},
       "Warning - test intervals a and b overlap: b_startdate 05-01-2020 is not after a_enddate 05-01-2020 - "
       "interval b is not out of sample for the sets interval a kept\n"},
      {{{"test", "b_startdate", "06-01-2020"}}, ""},
      {{{"test", "b_startdate", "01-01-2020"}, {"test", "b_enddate", "04-01-2020"}},
       "Warning - test intervals a and b overlap: a_startdate 03-01-2020 is not after b_enddate 04-01-2020 - "
       "interval b is not out of sample for the sets interval a kept\n"},
  };
  for (const auto& c : cases) {
    testing::DriverFolder f;
    f.write_ini(c.ini);
    const std::string out = run_program({}).out;
    EXPECT_EQ(out.find("overlap") != std::string::npos, !c.warning.empty()) << out;
    EXPECT_THAT(out, HasSubstr(c.warning));
  }
}

TEST(InputChecks, NoSetToRun) {
  expect_refusals({
      {{{"test", "max_combinations", "0"}},
       kTest + "setting 'max_combinations' = '0': must be at least 1: no parameter set would run\n"},
      {{{"test", "max_combinations", "-3"}}, kTest + "setting 'max_combinations' = '-3': must be at least 1"},
      // -g 0 draws no set either: refused on the command line.
      {{{"test", "max_combinations", "0"}},
       "\nError - -g 0: the number of parameter sets to draw must be at least 1.\n",
       {},
       {"-g", "0"}},
  });
  // -g draws its own count.
  testing::DriverFolder f;
  f.write_ini({{"test", "max_combinations", "0"}});
  EXPECT_EQ(run_program({"-g", "2"}).status, 0);
}

// The sets to run and the memory planned for them are said before any is
// drawn; a grid whose sets the process's memory cannot hold is refused,
// naming max_combinations, before a file is written. Generating files keeps
// a number per set, not the sets.
TEST(InputChecks, TheSetsAndTheirMemoryAreSaidAndAGridTooLargeIsRefused) {
  const struct {
    std::uint64_t memory;
    std::vector<std::string> words;
    std::string max_combinations;
    int status;
    std::string said;
    std::string also = "";
  } cases[] = {
      {4096,
       {},
       "10",
       1,
       kTest + "setting 'max_combinations' = '10': 10 parameter sets would take about ",
       " KB, more than half of the 4 KB this process may use"},
      {4096,
       {"-g", "10"},
       "10",
       0,
       "\nParameter sets: 10 to draw into parameter files; planned memory for them"},
      {std::uint64_t{1} << 30,
       {"-g", "1000000"},
       "10",
       0,
       "\nParameter sets: 16 to draw into parameter files (the grid holds no more of the 1000000 asked); "
       "planned memory for them: about 1 KB of the 1024 MB this process may use.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    testing::DriverFolder f;
    f.write_ini({{"test", "max_combinations", c.max_combinations}});
    const auto before = f.contents();
    DriverHooks hooks;
    hooks.usable_memory = c.memory;
    const testing::ProgramRun r = run_program(c.words, hooks);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.said));
    EXPECT_THAT(r.out, HasSubstr(c.also));
    if (c.status != 0) {
      EXPECT_EQ(f.contents(), before);
      EXPECT_THAT(r.out, Not(HasSubstr("Startup finished")));
    }
  }
}

// The plan counts what a run holds beside its sets' rows: the trend searches
// they share; the pool's threads (a stack and a malloc arena each) get only
// the room the plan leaves in the half of the memory it may take. Once a
// plan of 201 MB was accepted under a 419 MB `ulimit -d` and its 8 threads
// could not start after every set was drawn; 50,000 sets on 2 threads
// under 71 MB likewise.
TEST(InputChecks, TheMemoryPlanLeavesRoomForWhatTheRunHolds) {
  constexpr std::uint64_t kMB = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t sets, per_set, shared, total;
  } plans[] = {
      {1, 700, 128 * kMB, 700},  // one set shares nothing
      {300000, 700, 52 * kMB, std::uint64_t{300000} * 700 + 52 * kMB},
      {UINT64_MAX / 2, 4, 0, UINT64_MAX},  // saturates
      {2, UINT64_MAX / 2, UINT64_MAX / 2, UINT64_MAX},
  };
  for (const auto& p : plans) {
    const driver_internal::MemoryPlan plan = driver_internal::plan_memory(p.sets, p.per_set, p.shared);
    EXPECT_EQ(plan.total, p.total) << p.sets;
  }
  const struct {
    int wanted;
    std::uint64_t planned, usable;
    int allowed;
  } threads[] = {
      {8, 253 * kMB, 419 * kMB, 1},   // the plan alone is past the half: refused before this
      {8, 201 * kMB, 419 * kMB, 1},   // 8 MB left: no second thread
      {2, 34 * kMB, 71 * kMB, 1},     // 1.5 MB left
      {8, 100 * kMB, 1024 * kMB, 5},  // 412 MB left: 5 threads of 72 MB
      {8, 100 * kMB, 2048 * kMB, 8}, {1, 0, 0, 1},
  };
  for (const auto& c : threads) {
    driver_internal::MemoryPlan plan;
    plan.total = c.planned;
    EXPECT_EQ(driver_internal::threads_memory_allows(c.wanted, plan, c.usable, 72 * kMB), c.allowed)
        << c.wanted << " threads, " << c.planned / kMB << " MB planned of " << c.usable / kMB;
  }
}

// A run whose threads the memory has no room for runs on fewer, says so,
// and gives the same results.
TEST(InputChecks, ThreadsTheMemoryHasNoRoomForAreNotStarted) {
  testing::DriverFolder f;
  f.write_ini({{"test", "threads", "4"}});
  DriverHooks hooks;
  hooks.usable_memory = std::uint64_t{300} << 20;
  const testing::ProgramRun r = run_program({"-nof"}, hooks);
  ASSERT_EQ(r.status, 0) << r.out;
  // A thread's share (its stack, as the stack limit sets it, and its arena)
  // is named in MB: 72 with the usual 8 MB stack.
  EXPECT_THAT(r.out, HasSubstr("\nWarning - 4 threads would take about "));
  EXPECT_THAT(r.out, HasSubstr(" beside the planned memory (each a stack and memory of its own, about "));
  EXPECT_THAT(r.out, HasSubstr("), more than the half of the 300 MB this process may use leaves: the runs go "
                               "on 1 thread (the same results"));
  const std::string ranked = f.read("qzbacktest_end_out.csv");
  testing::DriverFolder g;
  g.write_ini({{"test", "threads", "1"}});
  const testing::ProgramRun one = run_program({"-nof"}, hooks);
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_THAT(one.out, Not(HasSubstr("threads would take")));
  EXPECT_EQ(g.read("qzbacktest_end_out.csv"), ranked);
}

TEST(InputChecks, RangePairsTheRunDoesNotTrade) {
  expect_refusals({
      {{{"common", "rangelist", "btc/usdt ada/btc"}},
       kCommon +
           "setting 'rangelist' = 'btc/usdt ada/btc': the pair ADA/BTC is not in 'pairslist' of section "
           "[common]\n"},
      {{{"common", "rangelist", ""}},
       kCommon + "setting 'rangelist' = '': names no pair: the market range is read from the trends of these "
                 "pairs\n"},
      {{{"common", "rangelist", "btc/usdt  eth/btc"}},
       kCommon + "setting 'rangelist' = 'btc/usdt  eth/btc': has an empty pair name (two blanks in a row)\n"},
      {{{"common", "pairslist", "eth/btc ada/btc"}, {"common", "rangelist", "btc/usdt ada/btc"}},
       kCommon + "setting 'rangelist' = 'btc/usdt ada/btc': the pair ADA/BTC has no candle data\n"},
  });
}

// The portfolio's targets and the range coins the rebalancing check reads,
// every candidate of the grid and every set of a -r file; the coins of the
// portfolio against the pairs that have candles.
TEST(InputChecks, RebalancingTargetsAndRangeCoins) {
  const auto rebal = [](std::vector<testing::IniOverride> ini, std::string message,
                        std::vector<Cell> cells = {}) {
    return Refusal{std::move(ini), std::move(message), std::move(cells), {}, kRebalIni};
  };
  expect_refusals({
      rebal({{"rebal", "coin_stable_share", "50 150"}},
            kRebal + "setting 'coin_stable_share' = '150': must be a percentage from 0 to 100\n"),
      rebal({{"rebal", "coin_stable", "btc"}},
            kRebal +
                "setting 'coin_stable' = 'btc': is not supported; the stable coin is the free USDT balance, "
                "so it must be USDT\n"),
      rebal({{"rebal", "coins_var", "ETH_XRP ETH_eth"}},
            kRebal + "setting 'coins_var' = 'ETH_eth': names the coin 'ETH' twice\n"),
      rebal({{"rebal", "coins_var", "ETH_"}},
            kRebal + "setting 'coins_var' = 'ETH_': has an empty coin name\n"),
      rebal({{"rebal", "coins_var", "ETH_XRP ETH_DOGE"}},
            kRebal + "setting 'coins_var' = 'ETH_DOGE': names the coin 'DOGE', which has no pair\n"),
      // In pairslist, but its candles could not be had.
      rebal({{"common", "pairslist", "eth/btc xrp/btc ada/btc"}, {"rebal", "coins_var", "ETH_ADA"}},
            kRebal + "setting 'coins_var' = 'ETH_ADA': names the coin 'ADA', which has no pair\n"),
      rebal({{"common", "rangelist", "eth/btc"}},
            kCommon +
                "setting 'rangelist' = 'eth/btc': must name the pair BTC/USDT: the rebalancing check reads "
                "its trend\n"),
      rebal({},
            kPiece +
                "line 3 (idx 1): setting 'coin_stable_share' = '150': must be a percentage from 0 to 100\n",
            {{3, "coin_stable_share", "150"}}),
      rebal({},
            kPiece +
                "line 2 (idx 0): setting 'coins_var' = 'ETH_LTC': names the coin 'LTC', which has no pair\n",
            {{2, "coins_var", "ETH_LTC"}}),
  });
}

// A text in a setting read as a number, in every strategy and the run, is
// refused with the grid, not at the first check that reads it.
TEST(InputChecks, TextInANumberSetting) {
  expect_refusals({
      {{{"quadreg", "bull_trend_buy", "0.3 o.4"}},
       kQuadReg + "setting 'bull_trend_buy' = 'o.4': is no number\n"},
      {{{"quadreg", "side_maxcoins", "2.5"}},
       kQuadReg + "setting 'side_maxcoins' = '2.5': is no whole number\n"},
      {{{"quadreg", "sl_factor", "1,5"}}, kQuadReg + "setting 'sl_factor' = '1,5': is no number\n"},
      {{{"test", "fees", "0,1"}}, kTest + "setting 'fees' = '0,1': is no number\n"},
      {{{"test", "max_combinations", "12.0"}},
       kTest + "setting 'max_combinations' = '12.0': is no whole number\n"},
      {{{"test", "strat_firststratcheck", "4,5h"}},
       kTest + "setting 'strat_firststratcheck' = '4,5': is no whole number\n"},
      {{{"quadreg", "len_max", "48 4x"}}, kQuadReg + "setting 'len_max' = '4x': is no whole number\n"},
      {{},
       kPiece + "line 4 (idx 2): setting 'side_difftrend_pair' = 'x': is no number\n",
       {{4, "side_difftrend_pair", "x"}}},
      {{{"rebal", "coins_max_diff", "ten"}},
       kRebal + "setting 'coins_max_diff' = 'ten': is no number\n",
       {},
       {},
       kRebalIni},
  });
}

}  // namespace
}  // namespace qz
