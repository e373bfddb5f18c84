/*
 * Runs to_int and to_float over tables of accepted and refused texts, then checks whole error
 * messages. Accepted texts are compared by value. Refused ones must throw ConversionError with
 * both the text and the setting's name in the message.
 */
#include "qzhelper/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ToInt, AcceptsWhatPythonsIntAccepts) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"\t-7\r\n", -7},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"1_000", 1000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  // The table holds both ends of the 64-bit range. The lowest value has a magnitude of 2^63, one
  // more than the highest, which to_int allows only after a minus sign; the refused cases go one
  // past each end.
  for (const auto& c : cases) EXPECT_EQ(qz::to_int(c.text), c.value) << "'" << c.text << "'";
}

TEST(ToInt, RefusesEverythingElseNamingKeyAndValue) {
  const char* cases[] = {
      "",
      "   ",
      "5.0",
      "1e3",
      "0x10",
      "1,5",
      "\xd9\xa1\xd9\xa2" /* Arabic-Indic 12 */,
      "- 5",
      "+",
      "--5",
      "1_",
      "_1",
      "1__0",
      "12abc",
      "inf",
      "nan",
      "1 2",
      "9223372036854775808",
      "-9223372036854775809",
      "99999999999999999999999",
  };
  for (const char* text : cases) {
    try {
      std::int64_t v = qz::to_int(text, "max_trades");
      // Does not end the test, so the remaining texts are still tried.
      ADD_FAILURE() << "'" << text << "' gave " << v;
    } catch (const qz::ConversionError& e) {
      std::string msg = e.what();
      // Looks for the text unchanged between single quotes, so a case in this table must hold
      // nothing that gets escaped and no single quote. Such texts belong in
      // ErrorsQuoteAndEscapeTheValue.
      EXPECT_NE(msg.find(std::string("'") + text + "'"), std::string::npos) << msg;
      EXPECT_NE(msg.find("max_trades"), std::string::npos) << msg;
    }
  }
}

TEST(ToFloat, AcceptsWhatPythonsFloatAccepts) {
  const struct {
    const char* text;
    double value;
  } cases[] =
      {
          {"1.5", 1.5},           {" 12 ", 12.0},     {"-0.25", -0.25},
          {"+.5", 0.5},           {"5.", 5.0},        {"0.1", 0.1},
          {"1e3", 1000.0},        {"1E-3", 0.001},    {"2.5e+2", 250.0},
          {"1_000.5", 1000.5},    {"inf", kInf},      {"-inf", -kInf},
          {"+Infinity", kInf},    {"1e400", kInf},     // too large reads as infinity
          {"-1e400", -kInf},      {"1e-400", 0.0},     // too small reads as zero
          {"0e999999", 0.0},      {"1e-310", 1e-310},  // subnormal, not zero
          {"4.9e-324", 4.9e-324},
      };
  // The comparison is exact, with no tolerance. For "1e400" the digit 1 stands directly before the
  // implied point, which gives magnitude 0; the exponent makes it 400, and since that is not
  // negative the result is infinity. "1e-400" gives -400 and so zero.
  for (const auto& c : cases) EXPECT_EQ(qz::to_float(c.text), c.value) << "'" << c.text << "'";
  // NaN equals nothing, itself included, and -0.0 equals 0.0, so neither can be checked by the
  // table above.
  EXPECT_TRUE(std::isnan(qz::to_float("nan")));
  EXPECT_TRUE(std::isnan(qz::to_float(" -NaN ")));
  EXPECT_TRUE(std::signbit(qz::to_float(" -0.0")));
}

TEST(ToFloat, RefusesEverythingElseNamingKeyAndValue) {
  const char* cases[] = {
      "",       " ",  ".",    "e5",   "1e",  "1e+", "0x10",  "1,5", "\xd9\xa1\xd9\xa2", "1.5.2", "infinit",
      "nan(1)", "1_", "1__0", "1_.5", "- 1", "abc", "1.5 x", "--1",
  };
  for (const char* text : cases) {
    try {
      double v = qz::to_float(text, "sl_perc");
      ADD_FAILURE() << "'" << text << "' gave " << v;
    } catch (const qz::ConversionError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(std::string("'") + text + "'"), std::string::npos) << msg;
      EXPECT_NE(msg.find("sl_perc"), std::string::npos) << msg;
    }
  }
}

TEST(Conversions, ErrorsQuoteAndEscapeTheValue) {
  const struct {
    // A std::string and not a const char*, so that a case can carry a NUL in its middle.
    std::string text;
    std::string message;
  } cases[] = {
      {"1\n2", "invalid literal for int() with base 10: '1\\n2' (setting 'max_trades')"},
      {std::string("5\0x", 3), "invalid literal for int() with base 10: '5\\x00x' (setting 'max_trades')"},
      {"\x1b[31m9", "invalid literal for int() with base 10: '\\x1b[31m9' (setting 'max_trades')"},
      {"it's", "invalid literal for int() with base 10: \"it's\" (setting 'max_trades')"},
  };
  for (const auto& c : cases) {
    try {
      qz::to_int(c.text, "max_trades");
      ADD_FAILURE() << "accepted";
    } catch (const qz::ConversionError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  try {
    qz::to_float("1\n2", "sl\nperc");
    ADD_FAILURE() << "accepted";
  } catch (const qz::ConversionError& e) {
    // The key is escaped like the value, so a line end in a setting's name cannot split the
    // message either.
    EXPECT_STREQ(e.what(), "could not convert string to float: '1\\n2' (setting 'sl\\nperc')");
  }
}

}  // namespace
