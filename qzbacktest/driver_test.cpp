#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/outfile_name.h"
#include "qzbacktest/driver.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/optimizer/optimizer.h"
#include "qzbacktest/optimizer/zip_archive.h"
#include "qzcandlefile/csv_text.h"
#include "qzhelper/convert.h"
#include "qzhelper/ini.h"
#include "qzhelper/localtime.h"
#include "qzhelper/strings.h"
#include "qzhelper/version.h"
#include "qzstrat_base/cache_counters.h"
#include "qzstrat_base/linear_search.h"
#include "qzstrat_base/quad_search.h"
#include "qzstrat_ma3/ma3_strategy.h"
#include "qzstrat_ma3/trend_search.h"
#include "qzstrat_new/new_strategy.h"
#include "qzstrat_quadreg/quadreg_strategy.h"
#include "qzstrat_rebal/rebal_strategy.h"
#include "testsupport/capture.h"
#include "testsupport/driver_folder.h"
#include "testsupport/fakes.h"
#include "testsupport/ma3_config.h"
#include "testsupport/new_config.h"
#include "testsupport/pair_builder.h"
#include "testsupport/quadreg_config.h"
#include "testsupport/rebal_check_fixture.h"
#include "testsupport/settings_page.h"
#include "testsupport/settings_refusal.h"
#include "testsupport/time_zone.h"

namespace qz {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using CsvRows = std::vector<backtest::internal::CsvRow>;

CsvRows parse_csv(const std::string& text, const std::string& name) {
  return backtest::internal::parse_csv(text, {.max_fields = 1000, .max_field_bytes = 1000}, name);
}

CsvRows rows_of(const testing::DriverFolder& f, const std::string& name) {
  return parse_csv(f.read(name), name);
}

std::vector<std::string> column(const CsvRows& rows, const std::string& title) {
  auto it = std::find(rows[0].begin(), rows[0].end(), title);
  std::vector<std::string> out;
  if (it == rows[0].end()) return out;
  const auto c = static_cast<std::size_t>(it - rows[0].begin());
  for (std::size_t r = 1; r < rows.size(); ++r) out.push_back(rows[r][c]);
  return out;
}

// An engine that plays the runs: equity grows with the set's idx, the set
// with idx 3 reaches the drawdown limit, and protocols are written as the
// real engine names them.
struct ScriptedEngine {
  std::vector<std::string> calls;  // "<interval>:<i_run>:<idx>"
  backtest::ResultRecord operator()(TradeAbstractStrategy&, StratConfig& paramset, PairDict&,
                                    const backtest::RunArgs& args) {
    const std::int64_t idx = paramset.at("idx").to_int();
    calls.push_back(args.testinterval + ":" + std::to_string(args.i_run) + ":" + std::to_string(idx));
    paramset["skip_candles4buy"] = 4;
    paramset["skip_candles4sell"] = 1;
    if (args.use_csvlogfiles == 1) {
      const std::string name = backtest::create_outfile_name(args.outfile, idx, args.testinterval);
      std::ofstream(name + ".csv") << "csv " << idx;
      std::ofstream(name + ".log") << "log " << idx;
    }
    const double dd = idx == 3 ? 0.6 : 0.1;
    return {{"equity", 1000.0 + 10.0 * static_cast<double>(idx)},
            {"ath", 1100.0},
            {"maxdd", dd},
            {"proffact", 1.5},
            {"ulcer", 2.0},
            {"kelly", 0.3}};
  }
};

DriverHooks hooks_with(ScriptedEngine& engine) {
  DriverHooks h;
  h.engine = [&engine](auto& s, auto& p, auto& d, const auto& a) { return engine(s, p, d, a); };
  return h;
}

using testing::ProgramRun;
using testing::run_program;

TEST(Driver, GenerateOnlySplitsIntoNumberedFiles) {
  testing::DriverFolder f;
  f.write_ini();
  const ProgramRun r = run_program({"-g", "12", "-s", "5", "-dlo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, Not(HasSubstr("checking pair")));
  EXPECT_THAT(r.out, HasSubstr("- saving 'qzbacktest_0000_a_in.csv' with 5 parameter sets...\n"
                               "- saving 'qzbacktest_0001_a_in.csv' with 5 parameter sets...\n"
                               "- saving 'qzbacktest_0002_a_in.csv' with 2 parameter sets...\n"
                               "\n3 parameter files saved.\n"));
  EXPECT_THAT(column(rows_of(f, "qzbacktest_0001_a_in.csv"), "idx"), ElementsAre("5", "6", "7", "8", "9"));
  EXPECT_THAT(column(rows_of(f, "qzbacktest_0002_a_in.csv"), "idx"), ElementsAre("10", "11"));
  EXPECT_FALSE(f.exists("qzbacktest.zip"));

  // The grid holds 16 combinations: 40 asked with files of 8 give two full
  // files, and no third one without a set (once written empty and counted).
  const ProgramRun all = run_program({"-g", "40", "-s", "8", "-o", "x"});
  EXPECT_THAT(
      all.out,
      HasSubstr("\nWarning - the grid of [quadreg] holds only 16 parameter sets: 40 asked, all 16 drawn\n"
                "\n\n2 parameter files saved (the grid of [quadreg] holds only 16 parameter sets).\n"));
  EXPECT_FALSE(f.exists("x_0002_a_in.csv"));
  // Used up inside a piece, the grid's last piece holds the rest.
  const ProgramRun rest = run_program({"-g", "40", "-s", "6", "-o", "y"});
  EXPECT_THAT(rest.out,
              HasSubstr("- saving 'y_0002_a_in.csv' with 4 parameter sets...\n\n3 parameter files saved (the "
                        "grid of [quadreg] holds only 16 parameter sets).\n"));
  std::set<std::string> drawn;
  for (const char* file : {"x_0000_a_in.csv", "x_0001_a_in.csv"}) {
    auto rows = rows_of(f, file);
    const auto idx =
        static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), "idx") - rows[0].begin());
    for (std::size_t r = 1; r < rows.size(); ++r) {
      rows[r][idx] = "";
      drawn.insert(join(rows[r], ","));
    }
  }
  EXPECT_EQ(drawn.size(), 16u);
}

TEST(Driver, DrawsAreTheSameEveryRun) {
  testing::DriverFolder f;
  f.write_ini();
  ASSERT_EQ(run_program({"-g", "6", "-o", "one"}).status, 0);
  ASSERT_EQ(run_program({"-g", "6", "-o", "two"}).status, 0);
  EXPECT_EQ(f.read("one_a_in.csv"), f.read("two_a_in.csv"));
  const auto rows = rows_of(f, "one_a_in.csv");
  // The 34 listed columns, sl_side_sl and sl_side_tp, the skip counts, two
  // intervals' results, idx and four ranks; no cache_enable.
  EXPECT_EQ(rows[0].size(), 34u + 2 + 2 + 12 + 1 + 2 + 2);
  EXPECT_THAT(column(rows, "skip_candles4buy"), ::testing::Each("0"));
  EXPECT_THAT(column(rows, "a_equity"), ::testing::Each("0.0"));
}

TEST(Driver, ConfigurationStops) {
  struct Case {
    std::vector<testing::IniOverride> overrides;
    std::string message;
    bool pause = true;
  };
  const std::vector<Case> cases = {
      {{{"test", "strategy", "other"}},
       "\nError - unknown strategy 'other'\nYou can only use 'quadreg' or 'ma3' or 'rebal'\n"},
      {{{"test", "price_min", ""}},
       "\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n\n"},
      {{{"quadreg", "candle_length", "60m"}},
       "\nError - unknown period '60m' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d\n",
       false},
      {{{"common", "pairslist", "btc/usdt"}}, "\nError - to few pairs in 'pairlist' (btc/usdt)\n"},
      // Upper and lower case name one pair.
      {{{"common", "pairslist", "eth/btc ltc/btc ETH/BTC"}},
       "\nError - section [common] of 'qzbacktest.ini': setting 'pairslist' = 'eth/btc ltc/btc ETH/BTC': the "
       "pair ETH/BTC is listed twice: each pair is traded once\n"},
      {{{"quadreg", "sl_side_sl", ""}},
       "\nError - section [quadreg] of 'qzbacktest.ini' misses the key 'sl_side_sl', which the strategy "
       "needs.\n\n"},
      // The check the bot shares names the key a typo left behind.
      {{{"quadreg", "sl_usage", ""}, {"quadreg", "sl_usag", "yes"}},
       "\nError - section [quadreg] of 'qzbacktest.ini' misses the key 'sl_usage', which the strategy "
       "needs. The section has 'sl_usag' - a misspelling of it?\n\n"},
      {{{"quadreg", "len_min", "8  12"}},
       "\nError in strategy parameter 'len_min'\nWrong value '' from ['8', '', '12'].\n(One space too "
       "much?)\n",
       false},
      {{{"test", "a_startdate", "01-01-2020"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'len_max' = '24 30': a look-back of 30 "
       "candles before interval a (from 01-01-2020) reaches before the candles"},
      // Bounds with which no search runs, and no other candidate to draw.
      {{{"quadreg", "len_short_min", "3"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'len_short_min' = '3': with 'len_short_max' "
       "= "
       "'12' the quadratic trend search starts with a window of 2 rows: a parabola needs at least 3 closes, "
       "and with windows in "
       "steps of 2 the first must hold 4\n"},
      // Every candidate of the grid is checked, drawn or not.
      {{{"quadreg", "sl_loss", "-5 5"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'sl_loss' = '5': a stop distance must be "
       "below 0"},
      {{{"quadreg", "sl_candlecount", "3 2"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'sl_candlecount' = '2': must be at least 3"},
      // A candidate listed twice would run every set that holds it twice
      // (once 96 sets counted, 64 of them distinct).
      {{{"quadreg", "sl_loss", "-5 -5 -8"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'sl_loss' = '-5 -5 -8': the candidate '-5' "
       "is listed twice: each set with it would run twice\n"},
      {{{"quadreg", "sl_factor", "1.5 2 1.50"}},
       "\nError - section [quadreg] of 'qzbacktest.ini': setting 'sl_factor' = '1.5 2 1.50': the candidates "
       "'1.5' and '1.50' are the same number: each set with it would run twice\n"},
  };
  for (const auto& c : cases) {
    testing::DriverFolder f;
    f.write_ini(c.overrides);
    std::vector<std::string> args = {"qzbacktest"};
    testing::RecordingSleeper sleeper;
    ScopedDefaultSleeper guard(&sleeper);
    int status = 0;
    const std::string text = testing::stdout_of([&] { status = qzbacktest_main(args); });
    EXPECT_EQ(status, 1) << c.message;
    EXPECT_THAT(text, HasSubstr(c.message));
    // The last pause is the stop's own (the download before it pauses too).
    if (c.pause)
      EXPECT_THAT(sleeper.calls, ::testing::Contains(3.0)) << c.message;
    else
      EXPECT_TRUE(sleeper.calls.empty()) << c.message;
  }
}

// What a new user misses first (the configuration, the candle folder, a
// candle file, the BTC/USDT file) is named as missing, with the folder it was
// looked for in, when no download was tried, and with what to do with one's
// own candle files; a pair left out says so there.
TEST(Driver, MissingInputsAreNamedWithTheirFolder) {
  const std::string hint =
      ": run qzbacktest in the folder that holds your data/ folder (the sample's is sample/), or put your "
      "candle files into <folder>/data";
  const struct {
    const char* label;
    std::vector<std::string> words;
    std::vector<std::string> remove;  // from the folder, before the run
    std::string out;                  // "<folder>" stands for the working folder
    std::string err = "";
    int status = 1;
    std::string pairs = "";    // [common] pairslist, when not the folder's
    std::string renamed = "";  // data/btc_xrp_1h.csv renamed to this
  } cases[] = {
      {"configuration",
       {"-c", "none.ini"},
       {},
       "\nError - couldn't find config file 'none.ini' in <folder>.\n"},
      {"a coin's file",
       {"-dlo"},
       {"data/btc_xrp_1h.csv"},
       "  data/btc_xrp_1h.csv not found in <folder>" + hint + " - XRP/BTC is left out of this run\n"},
      {"a coin the sample holds no candles of",
       {"-dlo"},
       {"data/btc_xrp_1h.csv"},
       "  data/btc_ada_1h.csv not found in <folder>: put your candle file of ada/btc into <folder>/data as "
       "btc_ada_1h.csv, or set cryptocompare_key in [test] to download it - ADA/BTC is left out of this "
       "run\n",
       "",
       1,
       "eth/btc ada/btc"},
      {"a file named in capitals",
       {"-dlo"},
       {},
       "  data/btc_xrp_1h.csv not found in <folder>; 'data/BTC_XRP_1h.csv' is there: candle file names are "
       "lower case - rename it - XRP/BTC is left out of this run\n",
       "",
       1,
       "",
       "BTC_XRP_1h.csv"},
      {"BTC/USDT's file",
       {},
       {"data/usdt_btc_1h.csv"},
       "  data/usdt_btc_1h.csv not found in <folder>" + hint + "\n",
       "qzbacktest: error: the candle file of BTC/USDT 'data/usdt_btc_1h.csv' is not in <folder>, and none "
       "was "
       "downloaded: the run cannot start without the reference pair\n"},
      {"the data folder",
       {},
       {"data"},
       "  data/btc_eth_1h.csv not found in <folder>" + hint + " - ETH/BTC is left out of this run\n",
       "the candle file of BTC/USDT 'data/usdt_btc_1h.csv' is not in <folder>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::DriverFolder f;
    if (c.pairs.empty()) {
      f.write_ini({{"test", "cryptocompare_key", ""}});
    } else {
      f.write_ini({{"test", "cryptocompare_key", ""}, {"common", "pairslist", c.pairs}});
    }
    for (const auto& name : c.remove) std::filesystem::remove_all(f.dir.path() / name);
    if (!c.renamed.empty())
      std::filesystem::rename(f.dir.path() / "data/btc_xrp_1h.csv", f.dir.path() / "data" / c.renamed);
    const std::string folder = std::filesystem::current_path().string();
    ::testing::internal::CaptureStderr();
    const ProgramRun r = run_program(c.words);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, HasSubstr(replace_all(c.out, "<folder>", folder)));
    EXPECT_THAT(r.out, Not(HasSubstr("error downloading")));
    EXPECT_THAT(err, HasSubstr(replace_all(c.err, "<folder>", folder)));
  }
}

// After a pair's last candle its matrix rows hold no price: a coin held there
// would be valued and sold at $0. Such an interval is refused before any run.
TEST(Driver, AnIntervalEndingAfterTheLastCandleIsRefusedBeforeAnyRun) {
  const struct {
    std::vector<testing::IniOverride> overrides;
    int xrp_hours;  // the generated files hold 240 candles, to 10-01-2020 23:00
    std::string message;
  } cases[] = {
      {{{"test", "b_enddate", "11-01-2020"}},
       240,
       "\nError - section [test] of 'qzbacktest.ini': setting 'b_enddate' = '11-01-2020': the interval ends "
       "after the candles: those of BTC/USDT in 'data/usdt_btc_1h.csv' run from 01-01-2020 00:00 to "
       "10-01-2020 23:00\n"},
      {{},
       150,
       "\nError - test interval 'b' (05-01-2020 to 08-01-2020) ends at 08-01-2020 00:00, beyond the prepared "
       "candles: the last candle of XRP/BTC is at 07-01-2020 05:00.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::DriverFolder f;
    testing::write_candle_file(f.dir.path() / "data/btc_xrp_1h.csv", 1577836800, c.xrp_hours, 0.00003, 3);
    f.write_ini(c.overrides);
    ScriptedEngine engine;
    const ProgramRun r = run_program({}, hooks_with(engine));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_FALSE(f.exists("qzbacktest_a_out.csv"));
    EXPECT_FALSE(f.exists("qzbacktest.zip"));
  }
}

// The folder's entries besides the configuration, the candles and the log.
std::vector<std::string> outputs_in(const testing::DriverFolder& f) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) {
    const std::string name = e.path().filename().string();
    if (name != "qzbacktest.ini" && name != "data" && name != "qzbacktest.log") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A grid value the strategy cannot run with stops the program before it
// writes any file, also when the random draw would never pick it.
TEST(Driver, ABadGridValueIsRefusedBeforeAnyFileIsWritten) {
  testing::DriverFolder f;
  f.write_ini({{"quadreg", "sl_loss", "-5 5"}, {"test", "max_combinations", "1"}});
  ScriptedEngine engine;
  const ProgramRun r = run_program({}, hooks_with(engine));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("setting 'sl_loss' = '5'"));
  EXPECT_THAT(r.out, Not(HasSubstr("Startup finished")));
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_THAT(outputs_in(f), ::testing::IsEmpty());
}

// A value past the limit the settings page states is refused by the file,
// section, key and value, before any file is written: a typo such as
// trend_short_min_r2 = 1.5 once ran with the short trend silently off, and
// reinvest = -10 as 0.
TEST(Driver, AValuePastItsStatedLimitIsRefusedNamingFileSectionKeyAndValue) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"trend_short_min_r2", "0.6 1.5", "'1.5': is outside 0 to 1, where every r2 lies"},
      {"trend_short_min_r2", "-0.1", "'-0.1': is outside 0 to 1, where every r2 lies"},
      {"reinvest", "-10", "'-10': is no percentage from 0"},
      {"reinvest", "0 -0.5%%", "'-0.5%': is no percentage from 0"},
      {"reinvest", "ten", "'ten': is no number"},
  };
  for (const auto& [key, value, why] : cases) {
    SCOPED_TRACE(std::string(key) + " = " + value);
    testing::DriverFolder f;
    f.write_ini({{"quadreg", key, value}});
    ScriptedEngine engine;
    const ProgramRun r = run_program({}, hooks_with(engine));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("Error - section [quadreg] of 'qzbacktest.ini': setting '" +
                                 std::string(key) + "' = " + why));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_THAT(outputs_in(f), ::testing::IsEmpty());
  }
}

// With -r each set of the file is checked on its own, before any run.
// A grid is not refused whole for the pairs of trend-window bounds its
// searches cannot run (once len_min = 24 48 with len_max = 48 72 was refused
// for its one pair 48/48, which gives the straight-line search no window):
// the sets holding such a pair are left out of the draws, a warning names
// each pair with its reason and counts the combinations, and the others run.
// A grid of nothing else, and a set of a -r file with such bounds, are
// refused as before.
TEST(Driver, AGridLeavesOutTheBoundsItsSearchesCannotRun) {
  testing::DriverFolder f;
  const std::vector<testing::IniOverride> grid = {{"quadreg", "len_min", "24 48"},
                                                  {"quadreg", "len_max", "48 72"},
                                                  {"test", "a_startdate", "04-01-2020"},
                                                  {"test", "max_combinations", "100"},
                                                  {"test", "zip_logcsv", "no"}};
  f.write_ini(grid);
  ScriptedEngine engine;
  const ProgramRun r = run_program({"-nof"}, hooks_with(engine));
  ASSERT_EQ(r.status, 0) << r.out;
  // 2 x 2 x 2 x 2 x 2 combinations, 2 x 2 x 2 of them with 48/48.
  EXPECT_THAT(r.out,
              HasSubstr("\nWarning - the grid of [quadreg] leaves out 8 of its 32 combinations: the "
                        "trend-window bounds below give a trend search no window it can run, so a set of "
                        "them would trade on no trend. The other 24 are drawn:\n- len_min = 48 with "
                        "len_max = 48: with 'len_min' = '48' the straight-line trend search has no "
                        "window; its windows grow in steps of 4 from 'len_min' up to below 'len_max'\n"));
  EXPECT_THAT(r.out, HasSubstr("holds only 24 parameter sets"));
  const CsvRows drawn = rows_of(f, "qzbacktest_a_in.csv");
  ASSERT_EQ(drawn.size(), 25u);
  const std::vector<std::string> mins = column(drawn, "len_min"), maxs = column(drawn, "len_max");
  for (std::size_t i = 0; i < mins.size(); ++i) EXPECT_FALSE(mins[i] == "48" && maxs[i] == "48") << i;
  EXPECT_EQ(std::count(mins.begin(), mins.end(), "48"), 8);

  // A -r file's set of those bounds is refused.
  CsvRows rows = drawn;
  const auto c =
      static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), "len_min") - rows[0].begin());
  const std::size_t r48 =
      static_cast<std::size_t>(std::find(maxs.begin(), maxs.end(), "48") - maxs.begin()) + 1;
  rows[r48][c] = "48";
  std::string text;
  for (const auto& row : rows) text += join(row, ",") + "\r\n";
  f.dir.write("piece_a_in.csv", text);
  ScriptedEngine none;
  const ProgramRun piece = run_program({"-r", "piece_a_in.csv", "-nof"}, hooks_with(none));
  EXPECT_EQ(piece.status, 1);
  EXPECT_THAT(piece.out,
              HasSubstr(pyfmt(
                  "parameter file 'piece_a_in.csv', line {} (idx {}): setting 'len_max' = "
                  "'48': with 'len_min' = '48' the straight-line trend search has no window",
                  r48 + 1, rows[r48][std::find(rows[0].begin(), rows[0].end(), "idx") - rows[0].begin()])));
  EXPECT_TRUE(none.calls.empty());

  // A grid of nothing but such bounds is refused before anything is written.
  std::vector<testing::IniOverride> only = grid;
  only.push_back({"quadreg", "len_min", "48"});
  only.push_back({"quadreg", "len_max", "48"});
  f.write_ini(only);
  const auto before = testing::folder_files(f.dir.path());
  const ProgramRun refused = run_program({"-nof"}, hooks_with(none));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out,
              HasSubstr("setting 'len_max' = '48': with 'len_min' = '48' the straight-line trend "
                        "search has no window"));
  EXPECT_EQ(testing::folder_files(f.dir.path()), before);
}

TEST(Driver, ABadSetOfAParameterFileIsRefusedBeforeTheFirstRun) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-g", "3", "-o", "piece"}).status, 0);
  CsvRows rows = rows_of(f, "piece_a_in.csv");
  const auto c =
      static_cast<std::size_t>(std::find(rows[0].begin(), rows[0].end(), "sl_candlecount") - rows[0].begin());
  ASSERT_LT(c, rows[0].size());
  rows[2][c] = "2";
  std::string text;
  for (const auto& row : rows) text += join(row, ",") + "\r\n";
  f.dir.write("piece_a_in.csv", text);
  ScriptedEngine engine;
  const ProgramRun r = run_program({"-r", "piece_a_in.csv"}, hooks_with(engine));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\nError - parameter file 'piece_a_in.csv', line 3 (idx 1): setting "
                               "'sl_candlecount' = '2': must be at least 3"));
  EXPECT_TRUE(engine.calls.empty());
}

// A run that fails ends the program; the protocols written before it are in
// the archive, none is left beside it.
TEST(Driver, AFailedRunLeavesNoLooseProtocols) {
  testing::DriverFolder f;
  f.write_ini({{"test", "max_combinations", "4"}, {"test", "threads", "1"}});
  ScriptedEngine engine;
  DriverHooks hooks;
  hooks.engine = [&engine](auto& s, auto& p, auto& d, const auto& a) {
    backtest::ResultRecord result = engine(s, p, d, a);
    if (a.i_run == 2) throw std::invalid_argument("checktrend_lin: a window bound that gives no window");
    return result;
  };
  const ProgramRun r = run_program({}, hooks);
  EXPECT_EQ(r.status, 1);
  for (const auto& name : outputs_in(f)) {
    EXPECT_FALSE(name.ends_with(".log")) << name;
    EXPECT_FALSE(name.starts_with("qzbacktest__a_")) << name;
    EXPECT_FALSE(name.ends_with(".tmp")) << name;  // the runs' own zips
  }
  const auto names = zip_entry_names("qzbacktest.zip");
  EXPECT_THAT(names, ::testing::Contains(::testing::StartsWith("qzbacktest__a_")));
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".log"); }),
      std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.starts_with("qzbacktest__a_") && n.ends_with(".csv");
      }));
}

TEST(Driver, StrategyByName) {
  EXPECT_NE(dynamic_cast<TradeQuadRegStrategy*>(make_strategy("quadreg").get()), nullptr);
  EXPECT_NE(dynamic_cast<TradeMA3Strategy*>(make_strategy("ma3").get()), nullptr);
  EXPECT_NE(dynamic_cast<TradeRebalStrategy*>(make_strategy("rebal").get()), nullptr);
  EXPECT_NE(dynamic_cast<TradeNewStrategy*>(make_strategy("new").get()), nullptr);
  EXPECT_THROW(make_strategy("other"), std::runtime_error);
}

// Keys nothing reads and yes/no switches that read as no are named once, on
// the console and in qzbacktest.log, right after the file is loaded; a grid's
// candidates each on their own. The run goes on with what it read.
TEST(Driver, SettingsNothingReadsAndSwitchesThatReadAsNoAreNamedAtLoad) {
  testing::DriverFolder f;
  f.write_ini({{"quadreg", "cache_enabel", "yes"},
               {"quadreg", "sl_usage", "yes true"},
               {"quadreg", "sell_all_at_dump", "yes no"},
               {"test", "zip_logcsv", "true"},
               {"common", "rangelst", "btc/usdt"},
               {"DEFAULT", "owner", "me"}});
  const ProgramRun r = run_program({"-g", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string warnings =
      "WARNING: zip_logcsv = 'true' reads as no\n"
      "WARNING: unknown setting 'rangelst' in [common] (did you mean 'rangelist'?)\n"
      "WARNING: sl_usage = 'true' reads as no: the stop-loss is off\n"
      "WARNING: unknown setting 'cache_enabel' in [quadreg] (did you mean 'cache_enable'?)\n";
  EXPECT_THAT(r.out, HasSubstr("Loading backtest config from file 'qzbacktest.ini' ...\n\n" + warnings))
      << r.out;
  EXPECT_EQ(r.out.find(warnings), r.out.rfind(warnings)) << "once";
  EXPECT_THAT(r.out, HasSubstr("1 parameter files saved."));
  const std::string log = f.read("qzbacktest.log");
  EXPECT_THAT(
      log, HasSubstr("WARNING: unknown setting 'cache_enabel' in [quadreg] (did you mean 'cache_enable'?)"));
  EXPECT_THAT(log, HasSubstr("WARNING: sl_usage = 'true' reads as no"));
}

// The settings page names every key the backtester reads, with each
// strategy, and its tables of the backtester's sections name no key it does
// not read.
TEST(Driver, TheSettingsPageNamesEveryKeyTheBacktesterReads) {
  const testing::SettingsPage page(std::filesystem::path(QZ_SOURCE_DIR) / "docs/configuration.md");
  std::map<std::string, KnownSettings> known;
  for (const char* strategy : {"quadreg", "ma3", "rebal", "new"})
    known[strategy] = backtest_known_settings(strategy, *make_strategy(strategy));
  EXPECT_EQ(page.gaps("The backtester's file", known), "");
}

// What each strategy's runs read is known to the warnings: its own list
// covers its checked rules, its listing and the complete test settings of its
// checks; the backtester adds its grid's fixed columns and its own keys. The
// shipped samples hold no key nothing reads.
// Every limit of a single setting (setting_limits.h) is kept when a
// strategy's settings are loaded: one step past it is refused naming key and
// value, the limit itself is taken. The settings page states each limit in
// the key's values column as the table has it. (Once bull_osc_candles = 0,
// bull_osc_buy = 1.01, side_osc_sell = -0.01, rebal's sl_candlecount = 2 and
// new's ema_long = 0 were taken although the page named their limits.)
TEST(Driver, EveryLimitIsKeptAtLoadAndStatedOnTheSettingsPage) {
  const testing::SettingsPage page(std::filesystem::path(QZ_SOURCE_DIR) / "docs/configuration.md");
  const std::pair<const char*, const char*> samples[] = {{"quadreg", "qzbacktest.ini"},
                                                         {"ma3", "qzbacktest_ma3.ini"},
                                                         {"rebal", "qzbacktest_rebal.ini"},
                                                         {"new", "qzbacktest_new.ini"}};
  for (const auto& [strategy, sample] : samples) {
    const auto strat = make_strategy(strategy);
    // A set of the sample's grid, each key at its first candidate.
    const IniConfig ini = read_ini_file((std::filesystem::path(QZ_SOURCE_DIR) / "sample" / sample).string());
    StratConfig set;
    for (const auto& [key, text] : ini.at(strategy)) set.insert_or_assign(key, split(text, " ").front());
    if (std::string(strategy) == "new") {
      set.insert_or_assign("ma3_long", "8");
      set.insert_or_assign("ema_long", "20");
    }
    ASSERT_EQ(testing::settings_refusal(*strat, set, "candle_length", Value("1h")), "ok") << strategy;
    const std::vector<SettingLimit> limits = strat->strat_settinglimits();
    ASSERT_FALSE(limits.empty());
    for (const SettingLimit& limit : limits) {
      const std::string key(limit.key);
      SCOPED_TRACE(std::string(strategy) + ": " + key);
      EXPECT_EQ(page.values(testing::SettingsPage::kStrategyPart, strategy, key), limit_text(limit));
      const SettingLimit::Range& r = limit.range;
      std::vector<std::pair<double, bool>> values;  // the value, and whether it is taken
      switch (r.kind) {
        case SettingLimit::Kind::whole_from:
          values = {{r.low - 1, false}, {r.low, true}};
          break;
        case SettingLimit::Kind::between:
          values = {{r.low - 0.01, false}, {r.low, true}, {r.high, true}, {r.high + 0.01, false}};
          break;
        case SettingLimit::Kind::below:
          values = {{r.high, false}, {r.high - 0.5, true}};
          break;
        case SettingLimit::Kind::percent:
          values = {{r.low - 0.01, false}, {r.low, true}, {r.high, true}, {r.high + 0.01, true}};
          break;
      }
      for (const auto& [v, taken] : values) {
        const std::string text = r.kind == SettingLimit::Kind::whole_from
                                     ? std::to_string(static_cast<std::int64_t>(v))
                                     : pyfmt("{}", v);
        EXPECT_EQ(testing::settings_refusal(*strat, set, key, Value(text)), taken ? "ok" : key + "=" + text);
      }
    }
  }
}

// The grid check and the searches are one rule: for every strategy, each of
// its rules over a pair of trend-window bounds takes exactly the bounds
// (equal, adjacent, crossed, below one step) with which the search they feed
// finds a window over plentiful candles, walked through that search itself.
TEST(Driver, EveryStrategysWindowRulesAgreeWithItsSearches) {
  std::vector<double> prices(200);
  for (std::size_t i = 0; i < prices.size(); ++i)
    prices[i] = 100.0 + static_cast<double>(i) + static_cast<double>(i % 3) * 0.5;
  const QZPair pair = testing::PairBuilder("BTC/USDT").prices(prices).build();
  CacheCounters counters;
  StratConfig bounds;
  const auto same = [](const WindowSearch& a, const WindowSearch& b) {
    return a.degree == b.degree && a.narrow_step_2 == b.narrow_step_2 &&
           a.shortest_window_first == b.shortest_window_first && a.max_raise == b.max_raise &&
           a.max_inclusive == b.max_inclusive;
  };
  for (const char* strategy : {"quadreg", "ma3", "rebal", "new"}) {
    std::size_t walked = 0;
    for (const SettingRule& rule : make_strategy(strategy)->strat_settingrules()) {
      if (!rule.over_window_bounds()) continue;
      ++walked;
      const WindowSearch w = rule.window_search();
      // The length of the best window the search finds; 0 for none, -1 when it fails.
      const auto search = [&](std::int64_t lo, std::int64_t hi) -> std::int64_t {
        bounds.insert_or_assign("len_min", lo);
        bounds.insert_or_assign("len_max", hi);
        try {
          if (w.degree == 2)
            return quad_window_search(pair, nullptr, lo, hi, {.counters = counters, .windows = w}).len;
          if (same(w, ma3::kLinSearch)) return ma3::checktrend_lin(pair, bounds, nullptr, lo, hi).len;
          return linear_trend_search(pair, bounds, nullptr, lo, hi, {counters, w.narrow_step_2}).len;
        } catch (const std::invalid_argument&) {
          return -1;
        }
      };
      for (std::int64_t lo = -3; lo <= 14; ++lo) {
        for (std::int64_t hi = -3; hi <= 30; ++hi) {
          const Value min_value(lo), max_value(hi);
          const bool accepted = !rule.window_fault({&min_value, &max_value});
          EXPECT_EQ(accepted, search(lo, hi) > 0)
              << strategy << " " << rule.keys()[0] << " " << w.name << ": " << lo << ", " << hi;
        }
      }
    }
    EXPECT_GE(walked, 2u) << strategy;
  }
}

TEST(Driver, EveryStrategysSettingsAreKnown) {
  struct Case {
    const char* strategy;
    StratConfig complete;
    const char* sample;
  };
  const Case cases[] = {
      {"quadreg", testing::quadreg_config(), "qzbacktest.ini"},
      {"ma3", testing::ma3_config(), "qzbacktest_ma3.ini"},
      {"rebal", testing::rebal_check_config(), "qzbacktest_rebal.ini"},
      {"new", testing::new_config(), "qzbacktest_new.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    const auto strat = make_strategy(c.strategy);
    const KnownSettings known = backtest_known_settings(c.strategy, *strat);
    std::vector<std::string> read = strategy_columns(c.strategy);
    for (const std::string& key : required_strategy_keys(c.strategy)) read.push_back(key);
    for (const auto& [key, value] : c.complete) read.push_back(key);
    for (const std::string& key : read) EXPECT_NE(known.find(c.strategy, key), nullptr) << key;

    StratConfig own;
    for (const KnownSetting& k : strat->strat_settingkeys())
      own.insert_or_assign(std::string(k.name), Value("1"));
    // Rules may also ask what the programs give: the pairs traded, the range coins.
    for (const SettingRule& rule : strat->strat_settingrules())
      for (const std::string& key : rule.keys())
        EXPECT_TRUE(key == kTradedPairsKey || key == "rangelist" || own.contains(key)) << key;
    strat->strat_loadconfigdict(own);
    std::ostringstream listing;
    EXPECT_NO_THROW(strat->strat_printparams(listing));

    std::vector<std::string> default_keys;
    const IniConfig sample =
        read_ini_file((std::filesystem::path(QZ_SOURCE_DIR) / "sample" / c.sample).string(), &default_keys);
    EXPECT_THAT(settings_warnings(sample, default_keys, known), ::testing::IsEmpty());
  }
}

TEST(Driver, IntervalChainKnockOutAndArchive) {
  testing::DriverFolder f;
  f.write_ini();
  ScriptedEngine engine;
  const ProgramRun r = run_program({}, hooks_with(engine));
  ASSERT_EQ(r.status, 0) << r.out;
  // Interval a runs the ten drawn sets in file order; b the eight best of a
  // (set 3 knocked out by its drawdown), best first.
  const auto a_in = column(parse_csv(f.read("qzbacktest_end_out.csv"), "end"), "idx");
  ASSERT_EQ(engine.calls.size(), 10u + 8u);
  EXPECT_EQ(engine.calls[10].substr(0, 4), "b:0:");
  std::vector<std::string> b_order;
  for (std::size_t k = 10; k < engine.calls.size(); ++k) b_order.push_back(engine.calls[k].substr(4));
  EXPECT_THAT(b_order, ElementsAre("9", "8", "7", "6", "5", "4", "2", "1"));
  // b keeps int(6.4 + 0.5) = 6 sets, ranked over both intervals.
  EXPECT_THAT(a_in, ElementsAre("9", "8", "7", "6", "5", "4"));
  EXPECT_THAT(r.out, HasSubstr("Removed 1 test results with MaxDD 50% or bigger - kept 9 results ..."));
  // The console says what each knock-out did, and names the best set.
  EXPECT_THAT(r.out, HasSubstr("\nkept 8 of 10 sets: filter_keep_best 80 %, 1 reached the drawdown limit\n"));
  EXPECT_THAT(r.out, HasSubstr("\nkept 6 of 8 sets: filter_keep_best 80 %, 0 reached the drawdown limit\n"));
  EXPECT_THAT(r.out, HasSubstr("\nTest 'a'  -  from 03-01-2020 to 05-01-2020\n"));
  EXPECT_THAT(r.out, HasSubstr("\nSaving results of run 'b' in 'qzbacktest_b_out.csv'\n"));
  EXPECT_THAT(r.out, HasSubstr("\nSaving final results in 'qzbacktest_end_out.csv'\n"));
  EXPECT_THAT(r.out, HasSubstr("\nWhole test duration was 0:0"));

  const auto end = rows_of(f, "qzbacktest_end_out.csv");
  EXPECT_THAT(column(end, "skip_candles4buy"), ::testing::Each("4"));
  EXPECT_EQ(column(end, "a_equity")[0], "1090.000");
  EXPECT_EQ(column(end, "rank_bal")[0], "1090.00");
  EXPECT_THAT(r.out, HasSubstr("\nSaving final results in 'qzbacktest_end_out.csv'\nbest: idx 9, rank_all " +
                               column(end, "rank_all")[0] + " → qzbacktest_end_out.csv\n"));

  // On disk: the configuration and the final result; everything else archived.
  for (const char* gone : {"qzbacktest_a_in.csv", "qzbacktest_a_out.csv", "qzbacktest_b_out.csv",
                           "qzbacktest__a_0003.csv", "qzbacktest__b_0009.log", "qzbacktest_b_out.csv.tmp"})
    EXPECT_FALSE(f.exists(gone)) << gone;
  EXPECT_TRUE(f.exists("qzbacktest.ini"));
  EXPECT_THAT(outputs_in(f), ::testing::Each(::testing::Not(::testing::EndsWith(".tmp"))));
  const auto names = zip_entry_names("qzbacktest.zip");
  EXPECT_EQ(names.size(), 20u + 16u + 3u + 2u);
  EXPECT_THAT(std::vector<std::string>(names.end() - 5, names.end()),
              ElementsAre("qzbacktest_a_in.csv", "qzbacktest_a_out.csv", "qzbacktest_b_out.csv",
                          "qzbacktest.ini", "qzbacktest_end_out.csv"));
  EXPECT_EQ(names[0], "qzbacktest__a_0000.csv");
  EXPECT_EQ(names[20], "qzbacktest__b_0009.csv");
}

TEST(Driver, NoArchiveKeepsEverythingAndOlderArchivesAreKept) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}});
  ScriptedEngine engine;
  ASSERT_EQ(run_program({"-nof"}, hooks_with(engine)).status, 0);
  for (const char* kept :
       {"qzbacktest_a_in.csv", "qzbacktest_a_out.csv", "qzbacktest_b_out.csv", "qzbacktest_end_out.csv"})
    EXPECT_TRUE(f.exists(kept)) << kept;
  EXPECT_FALSE(f.exists("qzbacktest__a_0000.csv"));
  EXPECT_FALSE(f.exists("qzbacktest.zip"));

  f.write_ini();
  std::ofstream("qzbacktest.zip") << "old one";
  ASSERT_EQ(run_program({"-nof"}, hooks_with(engine)).status, 0);
  std::ofstream("qzbacktest.zip", std::ios::app) << "";
  ASSERT_EQ(run_program({"-nof"}, hooks_with(engine)).status, 0);
  int dated = 0;
  bool old_kept = false;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path())) {
    const std::string name = e.path().filename().string();
    if (starts_with(name, "qzbacktest__2") && ends_with(name, ".zip")) {
      ++dated;
      old_kept = old_kept || testing::TempDir::read(e.path()) == "old one";
    }
  }
  // The two archives moved aside, and one of its own for the parameter and
  // result files the run without an archive left.
  EXPECT_EQ(dated, 3) << "the second move aside must not overwrite the first";
  EXPECT_TRUE(old_kept);
}

TEST(Driver, RealEngineEndToEndOnGeneratedCandles) {
  testing::DriverFolder f;
  f.write_ini({{"test", "max_combinations", "4"}});
  const ProgramRun r = run_program({});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\nAdded strategy 'QuadReg' - Trading by quadratic regression curves\n\n"));
  EXPECT_THAT(r.out, HasSubstr("Run A-0000 of 0004/idx:"));
  const auto end = rows_of(f, "qzbacktest_end_out.csv");
  EXPECT_GE(end.size(), 2u);
  const auto names = zip_entry_names("qzbacktest.zip");
  EXPECT_THAT(names, ::testing::Contains("qzbacktest__a_0000.log"));
  EXPECT_THAT(names, ::testing::Contains("qzbacktest.ini"));
}

TEST(Driver, RangeIndexStrategyRunsEndToEndWithoutTrading) {
  testing::DriverFolder f;
  std::vector<testing::IniOverride> ini = {
      {"test", "strategy", "new"}, {"test", "max_combinations", "3"}, {"debug", "debug_qzstrat_new", "0"}};
  const std::vector<std::pair<std::string, std::string>> section = {{"candle_length", "1h"},
                                                                    {"check_every4buy", "2h"},
                                                                    {"check_every4sell", "1h"},
                                                                    {"len_min", "8"},
                                                                    {"len_max", "24 32"},
                                                                    {"len_short_min", "4"},
                                                                    {"len_short_max", "12"},
                                                                    {"trend_short_min_r2", "0.6"},
                                                                    {"trend_short_drop_limit", "8"},
                                                                    {"reinvest", "0 20"},
                                                                    {"buyshare", "0.2"},
                                                                    {"market_bull_trend", "0.1"},
                                                                    {"bull_maxcoins", "3"},
                                                                    {"market_side_trend", "-0.1"},
                                                                    {"side_maxcoins", "2"},
                                                                    {"market_bear_trend", "-0.5"},
                                                                    {"bear_maxcoins", "1"},
                                                                    {"roof_min", "0.7"},
                                                                    {"roof_max", "1.3"},
                                                                    {"ema_use", "yes"},
                                                                    {"ema_fast", "9"},
                                                                    {"ema_slow", "21"},
                                                                    {"osc_type", "kvo"},
                                                                    {"osc_candles", "6"},
                                                                    {"kvo_slow", "4"},
                                                                    {"kvo_fast_factor", "0.5"},
                                                                    {"kvo_signal", "13"},
                                                                    {"kvo_mindiff", "0.02"},
                                                                    {"bb_sma", "20"},
                                                                    {"bb_minwidth", "0.03"},
                                                                    {"bb_sma_trend_bull", "0.15"},
                                                                    {"bb_sma_trend_bear", "-0.15"},
                                                                    {"bb_sma_trend_candlecount", "10"},
                                                                    {"sl_usage", "no"},
                                                                    {"sl_side_sl", "-3"},
                                                                    {"sl_side_tp", "10"},
                                                                    {"cache_enable", "yes"}};
  for (const auto& [key, value] : section) ini.push_back({"new", key, value});
  f.write_ini(ini);
  const ProgramRun r = run_program({"-w"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\nAdded strategy 'New' - Testing new ideas\n\n"));
  const auto end = rows_of(f, "qzbacktest_end_out.csv");
  ASSERT_GE(end.size(), 1u);
  // The strategy places no orders: every run ends with its start balance.
  EXPECT_THAT(column(end, "a_equity"), ::testing::Each("1000.000"));
  EXPECT_THAT(zip_entry_names("qzbacktest.zip"), ::testing::Contains("qzbacktest__a_0000.log"));
  // Its linear and quadratic windows went into the trend caches.
  const std::string cache = f.read("cache/new_BTC_ETH_cache_1h.txt");
  EXPECT_THAT(cache, HasSubstr("qs_"));
  EXPECT_THAT(cache, HasSubstr("l_"));

  // ma3_long is read with ema_long as windows: past its limit, or without
  // ema_long, the grid is refused at load, before any file is written (once
  // ma3_long = 0 ran, and without ema_long the first run failed after the
  // parameter file was written, naming ema_long).
  for (const auto& [ema_long, error] : std::vector<std::pair<std::string, std::string>>{
           {"20", "setting 'ma3_long' = '0': is no window length (a whole number from 1)"},
           {"", "misses the key 'ema_long', which the strategy needs with 'ma3_long'"}}) {
    std::vector<testing::IniOverride> with = ini;
    with.push_back({"new", "ma3_long", "8 0"});
    with.push_back({"new", "ema_long", ema_long});
    f.write_ini(with);
    const auto before = testing::folder_files(f.dir.path());
    const ProgramRun refused = run_program({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.out, HasSubstr(error));
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }

  // A key the strategy reads that the section lacks stops before any run.
  ini.push_back({"new", "kvo_slow", ""});
  f.write_ini(ini);
  ::testing::internal::CaptureStderr();
  const ProgramRun missing = run_program({});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out + err, HasSubstr("kvo_slow"));
  EXPECT_THAT(missing.out, Not(HasSubstr("Run A-0000")));
}

// A piece's run moves its parameter file into its archive: running it again
// says where the file went, and leaves the archive where it is.
TEST(Driver, ARerunOfAnArchivedPieceSaysWhereItsFileWent) {
  testing::DriverFolder f;
  f.write_ini();
  ASSERT_EQ(run_program({"-g", "4", "-s", "2", "-o", "piece"}).status, 0);
  ScriptedEngine engine;
  ASSERT_EQ(run_program({"-r", "piece_0000_a_in.csv"}, hooks_with(engine)).status, 0);
  ASSERT_FALSE(f.exists("piece_0000_a_in.csv"));
  const auto before = f.contents();
  const ProgramRun again = run_program({"-r", "piece_0000_a_in.csv"}, hooks_with(engine));
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.out, HasSubstr("\nError - the parameter file 'piece_0000_a_in.csv' is not there: it was "
                                   "moved into piece_0000.zip by its run. Take it out (unzip piece_0000.zip "
                                   "piece_0000_a_in.csv) to run it again.\n"));
  EXPECT_EQ(f.contents(), before);

  // In a folder, the file is archived under its path, which the hint names
  // however the path is spelt.
  std::filesystem::create_directories(f.dir.path() / "sub");
  ASSERT_EQ(run_program({"-g", "4", "-s", "2", "-o", "sub/piece"}).status, 0);
  ASSERT_EQ(run_program({"-r", "sub/piece_0000_a_in.csv"}, hooks_with(engine)).status, 0);
  EXPECT_THAT(run_program({"-r", "./sub/piece_0000_a_in.csv"}, hooks_with(engine)).out,
              HasSubstr("moved into ./sub/piece_0000.zip by its run. Take it out (unzip ./sub/piece_0000.zip "
                        "sub/piece_0000_a_in.csv) to run it again.\n"));
}

TEST(Driver, PiecesRunWithDashREqualOneFile) {
  testing::DriverFolder f;
  // Keep every set, so the pieces' knock-out cannot differ from the whole one.
  f.write_ini({{"test", "filter_keep_best", "100"}, {"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-g", "8", "-s", "4", "-o", "piece"}).status, 0);
  ASSERT_EQ(run_program({"-g", "8", "-o", "whole"}).status, 0);
  for (const char* file : {"piece_0000_a_in.csv", "piece_0001_a_in.csv", "whole_a_in.csv"})
    ASSERT_EQ(run_program({"-r", file, "-nof"}).status, 0) << file;
  std::map<std::string, std::vector<std::string>> pieces, whole;
  auto collect = [&](const std::string& file, auto& into) {
    const auto rows = rows_of(f, file);
    const auto idx = column(rows, "idx");
    for (std::size_t r = 1; r < rows.size(); ++r) into[idx[r - 1]] = rows[r];
    return rows[0];
  };
  const auto h1 = collect("piece_0000_end_out.csv", pieces);
  const auto h2 = collect("piece_0001_end_out.csv", pieces);
  const auto h3 = collect("whole_end_out.csv", whole);
  EXPECT_EQ(h1, h3);
  EXPECT_EQ(h2, h3);
  EXPECT_FALSE(whole.empty());
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(DriverCaches, SavePointsWithDashWAndReloadsWithout) {
  testing::DriverFolder f;
  f.write_ini({{"quadreg", "cache_enable", "yes"}, {"test", "zip_logcsv", "no"}});
  ScriptedEngine engine;
  const ProgramRun w = run_program({"-w", "-nof"}, hooks_with(engine));
  ASSERT_EQ(w.status, 0) << w.out;
  // Loaded once; a saves after sets 0 and 7 of 10, b after 0 and 6 of 8, then the end.
  EXPECT_EQ(count_of(w.out, "Loaded 3 coin caches in "), 1u);
  EXPECT_EQ(count_of(w.out, "\nSaving all coin caches ...\n"), 5u);
  EXPECT_TRUE(f.exists("cache/quadreg_BTC_ETH_cache_1h.txt"));

  const ProgramRun plain = run_program({"-nof"}, hooks_with(engine));
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(count_of(plain.out, "Loaded 3 coin caches in "), 2u);
  EXPECT_LT(plain.out.find("Loaded 3 coin caches in "), plain.out.find("\nTest 'a'"));
  EXPECT_EQ(count_of(plain.out, "Saving all coin caches"), 0u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The candle files are read at once, but their lines and errors come pair by
// pair: a bad file, or a pair name that cannot be a file name, stops the
// program at its own pair, after the earlier pairs' lines, and a later bad
// file shows nothing.
TEST(Driver, ABadCandleFileStopsAtItsPairWhateverTheThreads) {
  testing::DriverFolder f;
  const std::string header = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
  f.dir.write("data/btc_bad_1h.csv", header + "1577836800,1,1,1,1,1,1,d\r\nx,1,1,1,1,1,1,d\r\n");
  f.dir.write("data/btc_worse_1h.csv", header + "1,\"open\r\n");
  const std::string eth =
      "- checking pair 'eth/btc' ...\n"
      "  looking for file 'data/btc_eth_1h.csv'\n"
      "  loaded 240 prices data from 'data/btc_eth_1h.csv'\n";
  const struct {
    const char* pairs;
    std::string out_end, err;
  } cases[] = {
      {"eth/btc bad/btc xrp/btc worse/btc",
       eth + "- checking pair 'bad/btc' ...\n"
             "  looking for file 'data/btc_bad_1h.csv'\n"
             "  loaded 2 prices data from 'data/btc_bad_1h.csv'\n",
       "qzbacktest: error: candle file 'data/btc_bad_1h.csv', line 3: the time stamp 'x' is not a whole "
       "number\n"},
      {"eth/btc e.h/btc worse/btc", eth + "- checking pair 'e.h/btc' ...\n",
       "qzbacktest: error: pair 'E.H/BTC' is neither BTC/USDT nor a coin of letters and digits against "
       "BTC\n"},
  };
  for (const auto& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.pairs) + " threads " + threads);
      f.write_ini({{"test", "threads", threads},
                   {"debug", "debug_qzbacktest", "4"},
                   {"common", "pairslist", c.pairs}});
      ::testing::internal::CaptureStderr();
      const ProgramRun r = run_program({});
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(err, c.err);
      EXPECT_THAT(r.out, ::testing::EndsWith(c.out_end));
    }
  }
}

// -dlo ends with 0 only when every pair's candles cover the intervals and
// their look-back; else with 1, naming the pairs it could not complete.
TEST(Driver, DownloadOnlyEndsWithZeroOnlyWhenEveryPairIsComplete) {
  const struct {
    const char* pairs;
    const char* b_enddate;
    int status;
    std::string end;
  } cases[] = {
      {"eth/btc xrp/btc", "08-01-2020", 0, "\nAll candles data found or downloaded - exiting ...\n"},
      {"eth/btc nope/btc", "08-01-2020", 1,
       "\nThe candles of NOPE/BTC could not be completed (see above) - exiting ...\n\nPairs left out of "
       "this run: NOPE/BTC (no candle data)\n"},
      {"eth/btc xrp/btc", "11-01-2020", 1,
       "\nThe candles of BTC/USDT, ETH/BTC, XRP/BTC could not be completed (see above) - exiting ...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pairs) + " " + c.b_enddate);
    testing::DriverFolder f;
    f.write_ini({{"common", "pairslist", c.pairs}, {"test", "b_enddate", c.b_enddate}});
    const ProgramRun r = run_program({"-dlo"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.out, ::testing::EndsWith(c.end));
    EXPECT_FALSE(f.exists("qzbacktest_a_in.csv"));
    EXPECT_TRUE(f.exists("qzbacktest.log"));
  }
}

// With a price-service key and no network, a candle file that falls short is
// not rewritten: its bytes (LF line ends, its own weighted averages) and its
// time (which the trend caches are measured by) stay; only a download that
// brought new rows writes the file.
TEST(Driver, WithAKeyAndNoNetworkNoCandleFileIsRewritten) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"-dlo"}}) {
    SCOPED_TRACE(words.empty() ? "run" : "-dlo");
    testing::DriverFolder f;
    f.write_ini({{"test", "b_enddate", "11-01-2020"}});
    const std::string lf =
        replace_all(replace_all(f.read("data/usdt_btc_1h.csv"), "\r\n", "\n"), ",7000.0,", ",7000.000,");
    f.dir.write("data/usdt_btc_1h.csv", lf);
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(f.dir.path() / "data/usdt_btc_1h.csv", old_time);
    const auto before = testing::folder_files(f.dir.path());
    const ProgramRun r = run_program(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out,
                HasSubstr("  the price service could not be reached: no further downloads in this run\n"));
    EXPECT_THAT(r.out, HasSubstr("  no new candles downloaded: 'data/usdt_btc_1h.csv' is left as it was\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("saved")));
    EXPECT_EQ(testing::folder_files(f.dir.path()).at("data/usdt_btc_1h.csv"), lf);
    EXPECT_EQ(std::filesystem::last_write_time(f.dir.path() / "data/usdt_btc_1h.csv"), old_time);
    for (const auto& [name, text] : testing::folder_files(f.dir.path())) {
      if (name.starts_with("data/")) {
        EXPECT_EQ(text, before.at(name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A pair left out (no candle data, or price data the screen rejected) is said
// so as its candles are prepared, before the runs, and named again in one
// line at the end of the run, and of -dlo, and the run's archive keeps that
// line; a run that leaves out no pair says nothing of it.
TEST(Driver, PairsLeftOutAreNamedAgainAtTheEnd) {
  testing::DriverFolder f;
  // JUMP/BTC's close leaps tenfold on its 100th candle.
  const std::int64_t first = 1577836800;
  testing::write_candle_file(f.dir.path() / "data/before.csv", first, 100, 0.001, 4);
  testing::write_candle_file(f.dir.path() / "data/after.csv", first + std::int64_t{100} * 3600, 140, 0.01, 5);
  const std::string after = f.read("data/after.csv");
  f.dir.write("data/btc_jump_1h.csv", f.read("data/before.csv") + after.substr(after.find('\n') + 1));
  const std::string line =
      "Pairs left out of this run: NOPE/BTC (no candle data), JUMP/BTC (price data rejected)";
  const struct {
    const char* pairs;
    std::vector<std::string> words;
    std::string tail;  // "" when no line is expected
  } cases[] = {
      {"eth/btc nope/btc jump/btc", {}, "\n\n" + line + "\n\nWhole test duration was "},
      {"eth/btc nope/btc jump/btc",
       {"-dlo"},
       "\nThe candles of NOPE/BTC could not be completed (see above) - exiting ...\n\nPairs left out of this "
       "run: NOPE/BTC (no candle data)\n"},
      {"eth/btc xrp/btc", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pairs) + (c.words.empty() ? "" : " -dlo"));
    std::filesystem::remove(f.dir.path() / "qzbacktest.zip");
    f.write_ini({{"common", "pairslist", c.pairs}});
    ScriptedEngine engine;
    const ProgramRun r = run_program(c.words, hooks_with(engine));
    ASSERT_EQ(r.status, c.words.empty() ? 0 : 1) << r.out;
    if (c.tail.empty()) {
      EXPECT_THAT(r.out, Not(HasSubstr("left out of this run")));
    } else if (c.words.empty()) {
      EXPECT_THAT(r.out, HasSubstr(c.tail));
      EXPECT_EQ(count_of(r.out, line), 1u);
      const std::size_t runs = r.out.find("\nTest 'a'");
      for (const char* early : {" - NOPE/BTC is left out of this run\n",
                                "\n- JUMP/BTC is left out of this run: its price data is rejected\n"})
        EXPECT_LT(r.out.find(early), runs) << early << r.out;
    } else {
      EXPECT_THAT(r.out, ::testing::EndsWith(c.tail));
    }
    if (!c.words.empty()) continue;
    const auto names = zip_entry_names("qzbacktest.zip");
    const bool summary = std::find(names.begin(), names.end(), "qzbacktest_summary.txt") != names.end();
    EXPECT_EQ(summary, !c.tail.empty());
  }
  // The archive's copy is the console's line.
  f.write_ini({{"common", "pairslist", "eth/btc nope/btc jump/btc"}});
  std::filesystem::remove(f.dir.path() / "qzbacktest.zip");
  ScriptedEngine engine;
  ASSERT_EQ(run_program({}, hooks_with(engine)).status, 0);
  EXPECT_EQ(testing::archive_entry("qzbacktest.zip", "qzbacktest_summary.txt"), line + "\n");
}

// SIGINT and SIGTERM end the run: no run starts after the signal, and the
// program says what it kept and ends with 128 + the signal.
TEST(Driver, AStopSignalEndsTheRunAndSaysWhatItKept) {
  const struct {
    int signum;
    const char* threads;
  } cases[] = {{SIGINT, "1"}, {SIGTERM, "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    testing::DriverFolder f;
    f.write_ini({{"test", "threads", c.threads}});
    // An earlier run's ranking, which this run does not get to replace.
    f.dir.write("qzbacktest_end_out.csv", "an earlier run's\n");
    ScriptedEngine engine;
    std::mutex mutex;
    DriverHooks hooks;
    hooks.engine = [&](auto& s, auto& p, auto& d, const auto& a) {
      backtest::ResultRecord result;
      {
        std::lock_guard lock(mutex);
        result = engine(s, p, d, a);
      }
      if (a.testinterval == "b" && a.i_run == 2) {
        std::raise(c.signum);
        backtest::throw_if_interrupted();  // as the engine does at its next candle
      }
      return result;
    };
    const ProgramRun r = run_program({}, hooks);
    EXPECT_EQ(r.status, 128 + c.signum);
    const std::string said = pyfmt(
        "\nInterrupted by {}: no further run was started, and the runs in progress were stopped and their "
        "protocols removed.\n",
        c.signum == SIGINT ? "SIGINT" : "SIGTERM");
    EXPECT_THAT(r.out, HasSubstr(said));
    EXPECT_THAT(r.out,
                ::testing::EndsWith("\nLeft by an earlier run, not by this one: qzbacktest_end_out.csv\n"
                                    "Kept in 'qzbacktest.zip': 20 files.\n"));
    EXPECT_FALSE(f.exists("qzbacktest.lock"));
    EXPECT_THAT(outputs_in(f), ::testing::Each(::testing::Not(::testing::EndsWith(".tmp"))));
    if (std::string(c.threads) == "1") {
      // The sets of b run in a's ranking order; the one at place 2 raised.
      std::vector<std::string> b_runs;
      for (const auto& call : engine.calls)
        if (call.starts_with("b:")) b_runs.push_back(call.substr(0, 3));
      EXPECT_THAT(b_runs, ElementsAre("b:0", "b:1", "b:2"));
      EXPECT_THAT(r.out,
                  HasSubstr(said + "Kept on disk: qzbacktest_a_in.csv, qzbacktest_a_out.csv, 6 protocol "
                                   "files of finished runs\n"));
    }
  }
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The trend cache files under cache/, by name.
std::map<std::string, std::string> cache_files(const testing::DriverFolder& f) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(f.dir.path() / "cache"))
    files[e.path().filename().string()] = testing::TempDir::read(e.path());
  return files;
}

// An entry whose values no search writes is a miss whatever its kind: the
// run reports its line and computes what it would have read, so its results
// are those of sound caches. (A window's r2 of nan or 9 once went into the
// ranking once the whole-search entries above it were gone.)
TEST(DriverCaches, ImpossibleEntriesOfEveryKindAreMisses) {
  testing::DriverFolder f;
  f.write_ini({{"quadreg", "cache_enable", "yes"}, {"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-w", "-nof", "-o", "sound"}).status, 0);
  const std::string want = f.read("sound_end_out.csv");
  const auto sound = cache_files(f);
  const struct {
    const char* prefix;  // the kind of entry changed
    std::size_t field;   // the value's field set to `text`
    const char* text;
    bool drop_searches;  // the "qs_" lines removed, so the windows are read
  } cases[] = {
      {"q_", 0, "nan", true}, {"q_", 0, "9", true},     {"q_", 1, "inf", true},
      {"l_", 1, "9", false},  {"qs_", 0, "nan", false}, {"", 0, "", false},  // the sound caches themselves
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " field " + std::to_string(c.field) + " = " + c.text);
    bool changed = false;
    for (const auto& [name, text] : sound) {
      std::string out;
      for (const std::string& line : split(text, "\n")) {
        if (line.empty() || (c.drop_searches && line.starts_with("qs_"))) continue;
        if (*c.prefix != '\0' && line.starts_with(c.prefix)) {
          const auto eq = line.find('=');
          std::vector<std::string> fields = split(line.substr(eq + 1), ",");
          fields.at(c.field) = c.text;
          out += line.substr(0, eq + 1) + join(fields, ",") + "\n";
          changed = true;
        } else {
          out += line + "\n";
        }
      }
      f.dir.write("cache/" + name, out);
    }
    const ProgramRun r = run_program({"-nof", "-o", "bad"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(f.read("bad_end_out.csv"), want);
    EXPECT_EQ(r.out.find("\nError reading cache line of file 'cache/quadreg_") != std::string::npos, changed);
  }
}

// A candle file changed after its pair's trend cache was written: the
// entries were computed from other candles, so the run does not read them
// and says so; -w writes the cache anew, and from then on it is read. File
// times count to the nanosecond: both files here change within one second.
TEST(DriverCaches, ACacheOlderThanItsCandleFileIsNotRead) {
  testing::DriverFolder f;
  f.write_ini({{"quadreg", "cache_enable", "yes"}, {"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-w", "-nof", "-o", "old"}).status, 0);
  testing::write_candle_file(f.dir.path() / "data/btc_eth_1h.csv", 1577836800, 240, 0.02, 7);
  const auto second =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(1);
  for (const auto& [name, text] : cache_files(f))
    fs::last_write_time(f.dir.path() / "cache" / name, second + 100ms);
  for (const char* name : {"data/usdt_btc_1h.csv", "data/btc_xrp_1h.csv"})
    fs::last_write_time(f.dir.path() / name, second - std::chrono::seconds(10));
  fs::last_write_time(f.dir.path() / "data/btc_eth_1h.csv", second + 600ms);

  // What the new candles give without any cache.
  fs::rename(f.dir.path() / "cache", f.dir.path() / "kept");
  ASSERT_EQ(run_program({"-nof", "-o", "fresh"}).status, 0);
  fs::remove_all(f.dir.path() / "cache");
  fs::rename(f.dir.path() / "kept", f.dir.path() / "cache");
  const std::string want = f.read("fresh_end_out.csv");
  ASSERT_NE(want, f.read("old_end_out.csv"));

  const std::string stale_line =
      "  trend cache 'cache/quadreg_BTC_ETH_cache_1h.txt' is older than the candle file "
      "'data/btc_eth_1h.csv': not "
      "used in this run (-w writes it anew)\n";
  const struct {
    std::vector<std::string> words;
    bool stale;
  } runs[] = {
      {{"-nof", "-o", "stale"}, true},
      {{"-w", "-nof", "-o", "rewrite"}, true},
      {{"-nof", "-o", "again"}, false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.words.back());
    const ProgramRun r = run_program(run.words);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, "is older than the candle file"), run.stale ? 1u : 0u);
    if (run.stale) {
      EXPECT_THAT(r.out, HasSubstr(stale_line));
    }
    EXPECT_EQ(f.read(run.words.back() + "_end_out.csv"), want);
  }
}

// A candle file whose rows are wrong stops the program with one error that
// names the file and the line, before a download rewrites the file or any
// output is written: a decimal comma that adds a field, candles listed
// newest first, time stamps in milliseconds, columns in another order under
// a header that says so.
TEST(Driver, ACandleFileWithWrongRowsIsRefusedAndTheFolderKept) {
  const std::int64_t first = 1577836800;
  const std::string header = "timestamp,open,high,low,close,weightedAverage,volume,date";
  const struct {
    const char* what;
    std::function<void(std::vector<std::vector<std::string>>&)>
        edit;  // the lines' fields, the header's first
    std::string error;
  } cases[] = {
      {"a decimal comma in a low", [](auto& rows) { rows[99][3] = replace_all(rows[99][3], ".", ","); },
       "candle file 'data/btc_eth_1h.csv', line 100: 9 fields where the header " + header + " has 8"},
      {"open and close swapped",
       [](auto& rows) {
         rows.front() = split("timestamp,close,high,low,open,weightedAverage,volume,date", ",");
         for (std::size_t i = 1; i < rows.size(); ++i) std::swap(rows[i][1], rows[i][4]);
       },
       "candle file 'data/btc_eth_1h.csv': line 1 is 'timestamp,close,high,low,open,weightedAverage,volume,"
       "date', not the header " +
           header +
           ": the columns of a candle file are read by their place, under this header and in this order"},
      {"newest first", [](auto& rows) { std::reverse(rows.begin() + 1, rows.end()); },
       pyfmt("candle file 'data/btc_eth_1h.csv', line 3: the rows go back in time from this line ({} after "
             "{} on "
             "line 2): a candle file lists its candles oldest first",
             first + std::int64_t{238} * 3600, first + std::int64_t{239} * 3600)},
      // Inside the intervals: hour 60 is 2020-01-03 12:00, line 62.
      {"two neighbouring hours swapped", [](auto& rows) { std::swap(rows[61], rows[62]); },
       pyfmt("candle file 'data/btc_eth_1h.csv', line 63: the rows go back in time from this line ({} after "
             "{} on line 62): a candle file lists its candles oldest first",
             first + std::int64_t{60} * 3600, first + std::int64_t{61} * 3600)},
      {"an hour written twice, the second 5 % higher",
       [](auto& rows) {
         std::vector<std::string> again = rows[61];
         again[4] = pyfmt("{}", to_float(again[4]) * 1.05);
         rows.insert(rows.begin() + 62, again);
       },
       pyfmt(
           "candle file 'data/btc_eth_1h.csv', line 63: the time stamp {} (03-01-2020 12:00) is that of "
           "line 62 again, with other values: a candle file holds each candle once (a file written in local "
           "time repeats an hour where the clocks go back) - correct or remove one of them",
           first + std::int64_t{60} * 3600)},
      {"milliseconds",
       [](auto& rows) {
         for (std::size_t i = 1; i < rows.size(); ++i) rows[i][0] += "000";
       },
       "candle file 'data/btc_eth_1h.csv', line 2: the time stamp 1577836800000 is no time in seconds from "
       "1970 to "
       "9999 (milliseconds?): a candle file holds the candles' start times in seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::DriverFolder f;
    f.write_ini();
    std::vector<std::string> lines = split(f.read("data/btc_eth_1h.csv"), "\r\n");
    lines.pop_back();  // after the last line end
    std::vector<std::vector<std::string>> rows;
    rows.reserve(lines.size());
    for (const auto& line : lines) rows.push_back(split(line, ","));
    c.edit(rows);
    std::string text;
    for (const auto& r : rows) text += join(r, ",") + "\r\n";
    f.dir.write("data/btc_eth_1h.csv", text);
    const auto before = testing::folder_files(f.dir.path());
    ScriptedEngine engine;
    ::testing::internal::CaptureStderr();
    const ProgramRun r = run_program({}, hooks_with(engine));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(err, "qzbacktest: error: " + c.error + "\n");
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }
}

// Hourly candles from 15-10-2020 00:00 UTC to 29-10-2020 23:00 UTC, over
// the change of Europe's summer time on 25-10-2020.
void write_october_candles(const testing::DriverFolder& f) {
  const std::int64_t first = 1602720000;
  testing::write_candle_file(f.dir.path() / "data/usdt_btc_1h.csv", first, 360, 7000.0, 1);
  testing::write_candle_file(f.dir.path() / "data/btc_eth_1h.csv", first, 360, 0.02, 2);
  testing::write_candle_file(f.dir.path() / "data/btc_xrp_1h.csv", first, 360, 0.00003, 3);
}

// Dates are local midnights, and the run's first lines say which zone's;
// candles lie on the hourly grid since the epoch.
// Every interval bound is the first candle at or after its midnight, for the
// checks and the runs alike: whole-hour zones keep their midnights (Berlin's
// interval holds the 25-10-2020 change: 49 candles), half- and quarter-hour
// zones start on the next whole hour (once refused with "needs candles from
// 22-10-2020 00:00 ..., but the price data run from 22-10-2020 00:30").
// Zones as rules, so no zone database is needed.
// Where a midnight is no candle's start, the run says at its start which
// candle begins and ends each interval (once it ran half an hour past the
// dates without a word).
TEST(Driver, EveryTimeZoneRunsOnTheCandleGrid) {
  const struct {
    const char* zone;
    std::int64_t start, end;  // the first and the last row of a's protocol
    const char* local_start;
    const char* b_bounds = nullptr;  // b's first and last candle as the notice says them; none: no notice
  } cases[] = {
      {"IST-5:30", 1603479600, 1603652400, "24-10-2020 00:30",
       "26-10-2020 00:30 to the candle of 28-10-2020 00:30"},  // Asia/Kolkata
      {"NPT-5:45", 1603479600, 1603652400, "24-10-2020 00:45",
       "26-10-2020 00:45 to the candle of 28-10-2020 00:45"},  // Asia/Kathmandu
      {"ACST-9:30ACDT,M10.1.0,M4.1.0/3", 1603461600, 1603634400, "24-10-2020 00:30",
       "26-10-2020 00:30 to the candle of 28-10-2020 00:30"},  // Adelaide
      {"NST3:30NDT,M3.2.0,M11.1.0", 1603508400, 1603681200, "24-10-2020 00:30",
       "26-10-2020 00:30 to the candle of 28-10-2020 00:30"},  // St John's
      {"UTC0", 1603497600, 1603670400, "24-10-2020 00:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1603512000, 1603684800, "24-10-2020 00:00"},      // New York
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1603490400, 1603666800, "24-10-2020 00:00"},  // Berlin
      {"JST-9", 1603465200, 1603638000, "24-10-2020 00:00"},                       // Tokyo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const testing::ScopedTimeZone zone(c.zone);
    testing::DriverFolder f;
    write_october_candles(f);
    f.write_ini({{"test", "a_startdate", "24-10-2020"},
                 {"test", "a_enddate", "26-10-2020"},
                 {"test", "b_startdate", "26-10-2020"},
                 {"test", "b_enddate", "28-10-2020"},
                 {"test", "max_combinations", "1"},
                 {"test", "zip_logcsv", "no"}});
    const ProgramRun r = run_program({});
    ASSERT_EQ(r.status, 0) << r.out;
    // The run says first which zone's midnights its dates are.
    EXPECT_THAT(r.out, ::testing::StartsWith(
                           pyfmt("\nBacktest for Corvane {} (build {})\n\n\nDates are local time of the "
                                 "zone {}: a test date starts at its midnight.\n",
                                 QZBotVersion, build_version(), describe_local_zone())));
    EXPECT_THAT(describe_local_zone(), ::testing::StartsWith(pyfmt("'{}' (from TZ; ", c.zone)));
    const std::vector<std::string> times = column(rows_of(f, "qzbacktest__a_0000.csv"), "time");
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), std::to_string(c.start));
    EXPECT_EQ(times.back(), std::to_string(c.end));
    EXPECT_EQ(format_localtime(static_cast<double>(c.start), "%d-%m-%Y %H:%M"), c.local_start);
    const std::string notice =
        "\nNote - in this zone a test date's midnight is no start of a 1h candle (1h candles start every "
        "3600 seconds from 00:00 UTC): each interval runs from the first candle at or after the midnight of "
        "its start date to the first one at or after the midnight of its end date, in local time:\n";
    if (c.b_bounds == nullptr) {
      EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("Note - in this zone")));
    } else {
      EXPECT_THAT(
          r.out,
          ::testing::HasSubstr(
              notice + pyfmt("- interval a (24-10-2020 to 26-10-2020): from the candle of {} to the "
                             "candle of {}\n- interval b (26-10-2020 to 28-10-2020): from the candle "
                             "of {}\n",
                             c.local_start, format_localtime(static_cast<double>(c.end), "%d-%m-%Y %H:%M"),
                             c.b_bounds)));
    }
  }
}

// An interval ends at 00:00 of its end date: one that ends where or before
// it starts holds no candle, and is refused as such before anything is
// written (once: "needs candles from ... to ..., but the price data run
// from ..." for data that cover it). One day runs.
TEST(Driver, AnEmptyIntervalIsRefusedNamingTheRule) {
  const struct {
    const char* start;
    const char* end;
    const char* message;  // "" when it runs
  } cases[] = {
      {"05-01-2020", "05-01-2020",
       "\nError - section [test] of 'qzbacktest.ini': interval a is empty: it ends at 00:00 of 05-01-2020, "
       "where it starts; one day is 05-01-2020 to 06-01-2020\n"},
      {"05-01-2020", "04-01-2020",
       "\nError - section [test] of 'qzbacktest.ini': interval a is empty: it ends at 00:00 of 04-01-2020, "
       "before it starts at 00:00 of 05-01-2020; one day is 05-01-2020 to 06-01-2020\n"},
      {"04-01-2020", "05-01-2020", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    testing::DriverFolder f;
    f.write_ini({{"test", "a_startdate", c.start}, {"test", "a_enddate", c.end}});
    ScriptedEngine engine;
    const ProgramRun r = run_program({}, hooks_with(engine));
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_THAT(outputs_in(f), ::testing::IsEmpty());
  }
}

// A -r file may hold more sets than the configuration's grid: the console
// counts the sets that run (once "Run A-0003 of 0002").
TEST(Driver, TheRunCounterCountsTheSetsOfTheFile) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-g", "6", "-o", "piece"}).status, 0);
  // A grid of two: every key holds one candidate but len_max.
  f.write_ini({{"test", "zip_logcsv", "no"},
               {"quadreg", "check_every4buy", "4h"},
               {"quadreg", "bull_maxcoins", "2"},
               {"quadreg", "sl_loss", "-5"}});
  ScriptedEngine engine;
  std::vector<std::string> counts;  // "<interval><i_run>/<count_max>", shown as "Run A-0005 of 0006"
  DriverHooks hooks;
  hooks.engine = [&](auto& s, auto& p, auto& d, const auto& a) {
    counts.push_back(a.testinterval + std::to_string(a.i_run) + "/" + std::to_string(a.count_max));
    return engine(s, p, d, a);
  };
  const ProgramRun r = run_program({"-r", "piece_a_in.csv", "-nof"}, hooks);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(counts, ::testing::IsSupersetOf({"a0/6", "a5/6"}));
  EXPECT_THAT(counts, ::testing::Contains(::testing::StartsWith("b")));
  // b counts the sets the knock-out kept.
  const auto b_runs = std::count_if(counts.begin(), counts.end(), [](const auto& c) { return c[0] == 'b'; });
  for (const auto& c : counts)
    if (c[0] == 'b') {
      EXPECT_TRUE(c.ends_with("/" + std::to_string(b_runs))) << c;
    }
}

// A clock the test moves: the wall and the monotonic clock alike.
class SteppedClock : public Clock {
 public:
  double now() const override { return t; }
  double monotonic() const override { return t; }
  double t = 1600000000.0;
};

// A large interval says where its protocols go before its runs, and its
// rate and the time left every ten seconds (once it showed nothing but
// "Run A-1213 of 20000" lines, and 2,428 files appeared in the folder).
TEST(Driver, ALargeIntervalSaysWhereItsProtocolsGoAndItsRateAndTimeLeft) {
  testing::DriverFolder f;
  // 1,000 sets of a grid of 8,000; interval b runs the 800 kept: no progress.
  f.write_ini({{"test", "max_combinations", "1000"},
               {"quadreg", "bull_trend_buy", "0.30 0.31 0.32 0.33 0.34 0.35 0.36 0.37 0.38 0.39"},
               {"quadreg", "side_trend_buy", "0.40 0.41 0.42 0.43 0.44 0.45 0.46 0.47 0.48 0.49"},
               {"quadreg", "bull_difftrend_btc", "0.10 0.11 0.12 0.13 0.14 0.15 0.16 0.17 0.18 0.19"}});
  SteppedClock clock;
  const ScopedDefaultClock use(&clock);
  ScriptedEngine engine;
  DriverHooks hooks;
  // Each run takes a second; the run with idx 0 of b stops the program.
  hooks.engine = [&](auto& s, auto& p, auto& d, const auto& a) {
    clock.t += 1.0;
    if (a.testinterval == "b") {
      backtest::request_interrupt(SIGINT);
      backtest::throw_if_interrupted();
    }
    return engine(s, p, d, a);
  };
  const ProgramRun r = run_program({"-nof"}, hooks);
  EXPECT_EQ(r.status, 130) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("\nProgress of interval 'a': 10 of 1000 runs in 10 s, 1.0 runs a second, about "
                        "16 min 30 s left\n"));
  EXPECT_THAT(r.out, HasSubstr("\nProgress of interval 'a': 990 of 1000 runs in 16 min 30 s, 1.0 runs a "
                               "second, about 10 s left\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("1000 of 1000 runs")));
  EXPECT_THAT(r.out, Not(HasSubstr("Progress of interval 'b'")));
  EXPECT_THAT(r.out, Not(HasSubstr("protocol files beside the output")));

  // With protocols: where they go, before the first run.
  f.write_ini({{"test", "max_combinations", "1000"},
               {"quadreg", "bull_trend_buy", "0.30 0.31 0.32 0.33 0.34 0.35 0.36 0.37 0.38 0.39"},
               {"quadreg", "side_trend_buy", "0.40 0.41 0.42 0.43 0.44 0.45 0.46 0.47 0.48 0.49"},
               {"quadreg", "bull_difftrend_btc", "0.10 0.11 0.12 0.13 0.14 0.15 0.16 0.17 0.18 0.19"}});
  DriverHooks stop_at_once;
  stop_at_once.engine = [](auto&, auto&, auto&, const auto&) -> backtest::ResultRecord {
    backtest::request_interrupt(SIGINT);
    backtest::throw_if_interrupted();
    return {};
  };
  const ProgramRun with = run_program({}, stop_at_once);
  EXPECT_EQ(with.status, 130) << with.out;
  EXPECT_THAT(with.out, HasSubstr("\nEach of the 1000 runs writes two protocol files beside the output "
                                  "('qzbacktest__a_<idx>.csv' and '.log'), which go into 'qzbacktest.zip' "
                                  "when the interval ends (-nof writes none)\n"));
}

// A write that fails at any stage removes what the run left unfinished (a
// protocol cut short, a ".tmp" result file) and says what it kept (once: empty
// protocol CSVs, a cut log, "qzbacktest_end_out.csv.tmp" and the b protocols
// beside the archive). /dev/full plays a full disk; a folder plays a file that
// cannot be written.
TEST(Driver, AFailedWriteRemovesWhatItLeftUnfinishedAndSaysWhatItKept) {
  namespace fs = std::filesystem;
  const struct {
    const char* stage;
    const char* in_place;  // what takes the place of a file the run writes
    bool full_disk;        // a link to /dev/full, else a folder
    bool real_engine;
    std::string kept;
  } cases[] = {
      {"protocol written", "qzbacktest__a_0001.log", true, true,
       "Kept on disk: qzbacktest_a_in.csv\nKept in 'qzbacktest.zip': 2 files.\n"},
      {"protocol created", "qzbacktest__a_0001.log", false, true,
       "Kept on disk: qzbacktest_a_in.csv\nKept in 'qzbacktest.zip': 2 files.\n"},
      {"interval result", "qzbacktest_b_out.csv", false, false,
       "Kept on disk: qzbacktest_a_in.csv, qzbacktest_a_out.csv\nKept in 'qzbacktest.zip': 36 files.\n"},
      {"archive", "qzbacktest__a_0002.log", false, false,
       "Kept on disk: qzbacktest_a_in.csv, qzbacktest_a_out.csv, 19 protocol files of finished runs\n"},
      {"end result", "qzbacktest_end_out.csv", false, false,
       "Kept on disk: no file of this run.\nKept in 'qzbacktest.zip': 40 files.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    if (c.full_disk && !fs::exists("/dev/full")) continue;
    testing::DriverFolder f;
    f.write_ini({{"test", "max_combinations", c.real_engine ? "4" : "10"}});
    const fs::path target = f.dir.path() / c.in_place;
    if (c.full_disk)
      fs::create_symlink("/dev/full", target);
    else
      fs::create_directory(target);
    ScriptedEngine engine;
    const ProgramRun r = run_program({}, c.real_engine ? DriverHooks{} : hooks_with(engine));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\nThe run failed: its unfinished files were removed.\n" + c.kept));
    for (const auto& e : fs::recursive_directory_iterator(f.dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
      if (e.is_regular_file() && name != "qzbacktest.log") {
        EXPECT_GT(e.file_size(), 0u) << name;
      }
    }
    // The failed run's protocols are gone, the link to the full disk with them.
    if (c.real_engine) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir.path() / "qzbacktest__a_0001.csv")));
      if (c.full_disk) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      }
    }
    // No protocol of b beside the archive: it went in.
    for (const auto& name : outputs_in(f)) EXPECT_FALSE(name.starts_with("qzbacktest__b_")) << name;
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// -r and -g together ask for two different runs: refused before anything is
// written (once the -r file was overwritten by four freshly drawn sets).
TEST(Driver, RunAndGenerateTogetherLeaveTheFileAsItWas) {
  testing::DriverFolder f;
  f.write_ini();
  ASSERT_EQ(run_program({"-g", "3", "-o", "p"}).status, 0);
  const auto before = testing::folder_files(f.dir.path());
  const ProgramRun r = run_program({"-r", "p_a_in.csv", "-g", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("-g (draw parameter sets and write them, nothing run) and -r"));
  EXPECT_EQ(testing::folder_files(f.dir.path()), before);
}

// A split finds the pieces of an earlier split of its name, and their runs'
// results, names them and refuses: a run over <name>_*_a_in.csv would take
// both, and the merge hold sets twice (once -g 12 -s 3, then -g 12 -s 6 left
// 0002 and 0003 of the first beside the new 0001). Nothing is deleted.
TEST(Driver, ASplitBesidePiecesOfAnEarlierSplitIsRefused) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-g", "12", "-s", "3", "-o", "piece"}).status, 0);
  ScriptedEngine engine;
  ASSERT_EQ(run_program({"-r", "piece_0003_a_in.csv", "-nof"}, hooks_with(engine)).status, 0);
  const auto before = testing::folder_files(f.dir.path());
  const ProgramRun r = run_program({"-g", "12", "-s", "6", "-o", "piece"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out,
              HasSubstr("\nError - this folder holds 7 files of an earlier split named 'piece': "
                        "piece_0000_a_in.csv, piece_0001_a_in.csv, piece_0002_a_in.csv, "
                        "piece_0003_a_in.csv, piece_0003_a_out.csv and 2 more. A new split would mix "
                        "its pieces with them; move them away first, or give this split another output "
                        "name (-o).\n"));
  EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  // Another name splits; a file of the name that is no piece is none.
  f.dir.write("piece_notes_a_in.csv", "mine");
  EXPECT_EQ(run_program({"-g", "12", "-s", "6", "-o", "other"}).status, 0);
}

// ".zip", ".csv" and ".log" are taken off the end of -o's name only: the
// output lands where the name says (once -o run.zip wrote run.zip.zip and
// run_end_out.csv_end_out.csv, and -o runs.csv.d/x wrote into runs.d/).
TEST(Driver, OutputsLandWhereTheNameSays) {
  testing::DriverFolder f;
  f.write_ini();
  std::filesystem::create_directories(f.dir.path() / "runs.csv.d");
  std::filesystem::create_directories(f.dir.path() / "runs.d");
  ScriptedEngine engine;
  ASSERT_EQ(run_program({"-o", "runs.csv.d/x", "-nof"}, hooks_with(engine)).status, 0);
  ASSERT_EQ(run_program({"-o", "run.zip", "-nof"}, hooks_with(engine)).status, 0);
  EXPECT_TRUE(f.exists("runs.csv.d/x.zip"));
  EXPECT_TRUE(f.exists("runs.csv.d/x_end_out.csv"));
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path() / "runs.d"));
  EXPECT_TRUE(f.exists("run.zip"));
  EXPECT_TRUE(f.exists("run_end_out.csv"));
  EXPECT_THAT(outputs_in(f), ElementsAre("run.zip", "run_end_out.csv", "runs.csv.d", "runs.d"));
}

// A stopped run leaves the protocols of its finished runs, its parameter
// file and the result files of the intervals it ended; the next run of that
// name puts them into the stopped run's archive, now moved aside, before it
// writes its own (once 84 protocols stayed beside the next run's output, and
// the kept parameter file of every set drawn was overwritten without a word);
// without an archive it names them.
TEST(Driver, AStoppedRunsProtocolsGoIntoItsArchive) {
  for (const char* zip : {"yes", "no"}) {
    SCOPED_TRACE(zip);
    testing::DriverFolder f;
    f.write_ini({{"test", "zip_logcsv", zip}});
    ScriptedEngine first;
    DriverHooks stop_in_b;
    stop_in_b.engine = [&first](auto& s, auto& p, auto& d, const auto& a) {
      backtest::ResultRecord result = first(s, p, d, a);
      if (a.testinterval == "b" && a.i_run == 2) {
        backtest::request_interrupt(SIGINT);
        backtest::throw_if_interrupted();
      }
      return result;
    };
    ASSERT_EQ(run_program({}, stop_in_b).status, 130);
    std::vector<std::string> loose;
    for (const auto& name : outputs_in(f))
      if (name.starts_with("qzbacktest__")) loose.push_back(name);
    ASSERT_FALSE(loose.empty());
    const std::string drawn = f.read("qzbacktest_a_in.csv");
    const std::string a_results = f.read("qzbacktest_a_out.csv");

    // The next run draws other sets: the stopped run's are those to keep.
    f.write_ini({{"test", "zip_logcsv", zip}, {"test", "max_combinations", "6"}});
    ScriptedEngine second;
    const ProgramRun r = run_program({"-nof"}, hooks_with(second));
    ASSERT_EQ(r.status, 0) << r.out;
    if (std::string(zip) == "no") {
      EXPECT_THAT(r.out,
                  HasSubstr(pyfmt("\nWarning - {} protocol files of an earlier run named 'qzbacktest' are "
                                  "in this folder (",
                                  loose.size())));
      EXPECT_THAT(r.out, HasSubstr("\nWarning - qzbacktest_a_in.csv, qzbacktest_a_out.csv of an earlier run "
                                   "named 'qzbacktest' are in this folder: this run writes them anew\n"));
      continue;
    }
    std::string aside;
    for (const auto& name : outputs_in(f))
      if (name.starts_with("qzbacktest__") && name.ends_with(".zip")) aside = name;
    ASSERT_FALSE(aside.empty());
    EXPECT_THAT(r.out, HasSubstr(pyfmt("\n{} protocol files of an earlier run named 'qzbacktest' are in this "
                                       "folder: they go into '{}'\n",
                                       loose.size(), aside)));
    for (const auto& name : outputs_in(f)) EXPECT_FALSE(name.starts_with("qzbacktest__b_")) << name;
    const auto names = zip_entry_names((f.dir.path() / aside).string());
    for (const auto& name : loose) EXPECT_THAT(names, ::testing::Contains(name));
    EXPECT_THAT(names, ::testing::Contains("qzbacktest__a_0000.csv"));
    EXPECT_THAT(r.out, HasSubstr(pyfmt("\nqzbacktest_a_in.csv, qzbacktest_a_out.csv of an earlier run named "
                                       "'qzbacktest' are in this folder: they go into '{}' (-r runs its sets "
                                       "again; see docs/backtester.md)\n",
                                       aside)));
    const std::string archived = (f.dir.path() / aside).string();
    EXPECT_EQ(testing::archive_entry(archived, "qzbacktest_a_in.csv"), drawn);
    EXPECT_EQ(testing::archive_entry(archived, "qzbacktest_a_out.csv"), a_results);
    const std::string redrawn =
        testing::archive_entry((f.dir.path() / "qzbacktest.zip").string(), "qzbacktest_a_in.csv");
    EXPECT_NE(redrawn, "<none>");
    EXPECT_NE(redrawn, drawn);
  }
}

// A refused run leaves no folder it made: the candle folder is made by a
// download that writes into it (once an empty data/ stayed in any folder
// the program was started in).
TEST(Driver, ARefusedRunLeavesNoFolder) {
  testing::DriverFolder f;
  f.write_ini({{"test", "cryptocompare_key", ""}});
  std::filesystem::create_directories(f.dir.path() / "elsewhere");
  std::filesystem::copy_file(f.dir.path() / "qzbacktest.ini", f.dir.path() / "elsewhere/qzbacktest.ini");
  const testing::ScopedWorkingDir there(f.dir.path() / "elsewhere");
  ::testing::internal::CaptureStderr();
  const ProgramRun r = run_program({});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "elsewhere/data"));
}

// Missing the candle of the look-back's first hour, or holding it off the
// hour, the candles of BTC/USDT still run from before the look-back: the
// time axis starts there, and the missing candle is a gap filled with the
// close before, as any other (once refused with "price data run from ...
// 01:00", or 5,184 "is differing" lines from a first candle at 00:30).
TEST(Driver, AMissingFirstCandleOfTheLookBackIsAGapAsAnyOther) {
  // 03-01-2020 with a look-back of 30 hours starts at 01-01-2020 18:00.
  const std::string first_hour = "1577901600,";
  const struct {
    const char* what;
    std::string replacement;  // "" removes the candle
    std::size_t differing;
  } cases[] = {{"missing", "", 0}, {"off the hour", "1577903400,", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::DriverFolder f;
    f.write_ini({{"test", "zip_logcsv", "no"}, {"test", "max_combinations", "2"}});
    std::string btc = f.read("data/usdt_btc_1h.csv");
    const auto at = btc.find("\r\n" + first_hour);
    ASSERT_NE(at, std::string::npos);
    if (c.replacement.empty())
      btc.erase(at, btc.find("\r\n", at + 2) - at);
    else
      btc.replace(at + 2, first_hour.size(), c.replacement);
    f.dir.write("data/usdt_btc_1h.csv", btc);
    const ProgramRun r = run_program({"-nof"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("  BTC/USDT - 1 missing candles from 1577901600 (01-01-2020 18:00) to 1577901600 "
                          "(01-01-2020 18:00), filled with the close before\n"));
    EXPECT_EQ(count_of(r.out, "is differing"), c.differing);
  }
}

// Candles of BTC/USDT off the candle grid (every one half an hour on) are
// refused by their first line, before anything is sized (once 5,184 "is
// differing" lines and "BTC/USDT has none").
TEST(Driver, CandlesOfBtcOffTheGridAreRefusedByTheirFirstLine) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}, {"test", "max_combinations", "2"}});
  std::string shifted;
  for (const std::string& line : split(f.read("data/usdt_btc_1h.csv"), "\r\n")) {
    if (line.empty()) continue;
    const std::size_t comma = line.find(',');
    const std::string time = line.substr(0, comma);
    const bool stamp = !time.empty() && time.find_first_not_of("0123456789") == std::string::npos;
    shifted += (stamp ? std::to_string(std::stoll(time) + 1800) + line.substr(comma) : line) + "\r\n";
  }
  f.dir.write("data/usdt_btc_1h.csv", shifted);
  const ProgramRun r = run_program({"-nof"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\nError - candle file 'data/usdt_btc_1h.csv', line "));
  EXPECT_THAT(r.out,
              HasSubstr(" is not on the grid of 3600-second candles (a whole multiple of 3600 seconds)"));
  EXPECT_EQ(count_of(r.out, "is differing"), 0u);
}

// -h or --help anywhere, and a command line the program does not take, leave
// the folder as they found it: no log, no archive moved aside, no result
// rewritten (once --help and "-nof -h" ran qzbacktest.ini, "-g 40 7" drew 7
// sets, "-g 0" the configuration's 10, and "-o myrun extra" wrote extra.zip).
TEST(Driver, HelpAndACommandLineItDoesNotTakeTouchNothing) {
  testing::DriverFolder f;
  f.write_ini({{"test", "max_combinations", "2"}});
  ScriptedEngine engine;
  ASSERT_EQ(run_program({"-nof"}, hooks_with(engine)).status, 0);
  ASSERT_EQ(run_program({"-g", "2", "-s", "1", "-o", "q"}).status, 0);
  std::filesystem::remove(f.dir.path() / "qzbacktest.log");
  const auto before = testing::folder_files(f.dir.path());
  const std::size_t runs = engine.calls.size();
  const struct {
    std::vector<std::string> words;
    int status;
  } cases[] = {
      {{"--help"}, 0},
      {{"-nof", "-h"}, 0},
      {{"--version"}, 0},
      {{"-g", "40", "--version"}, 0},
      {{"-g", "40", "7"}, 1},
      {{"-o", "myrun", "extra"}, 1},
      {{"-r", "q_0000_a_in.csv", "q_0001_a_in.csv"}, 1},
      {{"-r", "q_0000_a_in.csv", "-s", "1"}, 1},
      {{"-g", "0"}, 1},
      {{"-g", "-5"}, 1},
      {{"-c"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.words, " "));
    const ProgramRun r = run_program(c.words, hooks_with(engine));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
    EXPECT_FALSE(f.exists("qzbacktest.log"));
    // The version and the help name the build's commit.
    if (c.status == 0) {
      EXPECT_THAT(r.out, HasSubstr("build " + build_version())) << r.out;
    }
  }
  EXPECT_EQ(engine.calls.size(), runs);
}

// An output name whose folder is not there is named as such before anything
// is written (once "cannot create the lock file 'runs/x.lock'").
TEST(Driver, AnOutputFolderThatIsNotThereIsNamed) {
  testing::DriverFolder f;
  f.write_ini();
  f.dir.write("afile", "mine");
  const struct {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"-o", "runs/x"},
       "\nError - the folder 'runs' of the output name 'runs/x' (-o) does not exist: make it first (mkdir -p "
       "runs), or give another output name.\n"},
      {{"-g", "4", "-o", "runs/deeper/x.csv"},
       "\nError - the folder 'runs/deeper' of the output name 'runs/deeper/x' (-o) does not exist: make it "
       "first (mkdir -p runs/deeper), or give another output name.\n"},
      {{"-o", "afile/x"}, "\nError - the folder 'afile' of the output name 'afile/x' (-o) is no folder.\n"},
      {{"-r", "runs/p_a_in.csv"},
       "\nError - the folder 'runs' of the parameter file 'runs/p_a_in.csv' (-r) does not exist.\n"},
  };
  const auto before = testing::folder_files(f.dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.words, " "));
    const ProgramRun r = run_program(c.words);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr(c.message));
    EXPECT_THAT(r.out, Not(HasSubstr("lock file")));
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }
}

// A piece drawn for other test intervals than the configuration's is refused
// before anything is written: its results would lack the columns of an
// interval it ran, or carry those of one it did not (once a piece of a and
// b, run after c was added, ran c, knocked sets out and ranked by it, and
// wrote no c column).
TEST(Driver, APieceOfOtherTestIntervalsThanTheConfigurationsIsRefused) {
  testing::DriverFolder f;
  f.write_ini({{"test", "zip_logcsv", "no"}});
  ASSERT_EQ(run_program({"-g", "3", "-o", "p"}).status, 0);
  const struct {
    std::vector<testing::IniOverride> overrides;
    std::string configured;
  } cases[] = {
      {{{"test", "c_startdate", "08-01-2020"}, {"test", "c_enddate", "09-01-2020"}}, "a, b, c"},
      {{{"test", "b_startdate", ""}, {"test", "b_enddate", ""}}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    std::vector<testing::IniOverride> overrides = c.overrides;
    overrides.emplace_back("test", "zip_logcsv", "no");
    f.write_ini(overrides);
    const auto before = testing::folder_files(f.dir.path());
    ScriptedEngine engine;
    const ProgramRun r = run_program({"-r", "p_a_in.csv", "-nof"}, hooks_with(engine));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("\nError - the parameter file 'p_a_in.csv' has the result columns of the "
                                 "test intervals a, b, but section [test] of 'qzbacktest.ini' has the test "
                                 "intervals " +
                                 c.configured +
                                 ": draw the sets again for these intervals (-g), or run them with the "
                                 "intervals they were drawn for.\n"));
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(testing::folder_files(f.dir.path()), before);
  }
}

// The archive holds the configuration the run read, not the file as it is at
// the end (once an edit made during the run was archived beside results it
// did not make).
TEST(Driver, TheArchiveHoldsTheConfigurationTheRunRead) {
  testing::DriverFolder f;
  f.write_ini({{"test", "max_combinations", "2"}});
  const std::string read = f.read("qzbacktest.ini");
  ScriptedEngine engine;
  DriverHooks hooks;
  hooks.engine = [&](auto& s, auto& p, auto& d, const auto& a) {
    f.dir.write("qzbacktest.ini", "[test]\nstrategy = edited\n");
    return engine(s, p, d, a);
  };
  ASSERT_EQ(run_program({"-nof"}, hooks).status, 0);
  EXPECT_EQ(testing::archive_entry("qzbacktest.zip", "qzbacktest.ini"), redact_config_text(read));
  EXPECT_THAT(read, HasSubstr("s3cr3tkey"));
  EXPECT_THAT(testing::archive_entry("qzbacktest.zip", "qzbacktest.ini"), Not(HasSubstr("s3cr3tkey")));
}

}  // namespace
}  // namespace qz
