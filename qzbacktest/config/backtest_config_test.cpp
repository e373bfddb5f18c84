#include "qzbacktest/config/backtest_config.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qz {
namespace {

// As Python's datetime.strptime(text, "%d-%m-%Y") reads a date (TZ=UTC):
// the epoch second of its midnight, or why it is none.
TEST(BacktestConfig, DatesAsPythonReadsThem) {
  const struct {
    const char* text;
    std::string read;
  } cases[] = {
      {"03-01-2020", "1578009600"},
      {"3-1-2020", "1578009600"},
      {" 3-01-2020", "1578009600"},
      {"29-02-2020", "1582934400"},
      {"31-12-1999", "946598400"},
      {"31-09-2020", "is no date: month 9 of 2020 has 30 days"},
      {"29-02-2021", "is no date: month 2 of 2021 has 28 days"},
      {"29-02-1900", "is no date: month 2 of 1900 has 28 days"},
      {"31-04-2020", "is no date: month 4 of 2020 has 30 days"},
      {"01-01-0000", "is no date: there is no year 0"},
      {"00-01-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"32-01-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"01-13-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"01-00-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"001-01-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"01-01-20", "is no date of the form day-month-year (31-01-2020)"},
      {"01-01-20201", "is no date of the form day-month-year (31-01-2020)"},
      {"01-01-2020 ", "is no date of the form day-month-year (31-01-2020)"},
      {" 03-01-2020", "is no date of the form day-month-year (31-01-2020)"},
      {"1.1.2020", "is no date of the form day-month-year (31-01-2020)"},
      {"", "is no date of the form day-month-year (31-01-2020)"},
  };
  for (const auto& c : cases) {
    std::string read;
    try {
      read = std::to_string(static_cast<long long>(parse_local_date(c.text)));
    } catch (const std::invalid_argument& e) {
      read = e.what();
    }
    EXPECT_EQ(read, c.read) << "'" << c.text << "'";
  }
}

// A section the run reads that the file lacks is named with the nearest
// section the file has, as a misspelt key is (once only "the configuration
// has no section [quadreg]" for a file holding [quadrge]).
TEST(BacktestConfig, AMissingSectionNamesTheNearestOneFound) {
  BacktestConfigValues cfg;
  cfg.configfile = "my.ini";
  cfg.config["test"];
  cfg.config["quadrge"];
  const struct {
    const char* section;
    std::string error;
  } cases[] = {
      {"quadreg",
       "the configuration 'my.ini' has no section [quadreg]. It has [quadrge] - a misspelling of it?"},
      {"common", "the configuration 'my.ini' has no section [common]"},
  };
  for (const auto& c : cases) {
    try {
      cfg.section(c.section);
      ADD_FAILURE() << c.section;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace qz
