/*
 * Checks how a value picks its kind from the C++ argument and converts to whole number, float and
 * text by Python's rules. Tables pair inputs with the expected results, or with the conversion
 * that must throw a ConversionError naming the setting. The last test runs plain, kept and copied
 * values side by side and compares what each conversion gives, number or error, as text.
 */
#include "qzhelper/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace {

TEST(Value, ConstructorsPickTheRightKind) {
  EXPECT_TRUE(qz::Value().is_none());
  EXPECT_TRUE(qz::Value(nullptr).is_none());
  EXPECT_TRUE(qz::Value(true).is_bool());
  EXPECT_TRUE(qz::Value(5).is_int());
  EXPECT_TRUE(qz::Value(5u).is_int());
  EXPECT_TRUE(qz::Value(2.5f).is_float());
  // A string literal must not decay to bool.
  EXPECT_TRUE(qz::Value("abc").is_text());
  EXPECT_TRUE(qz::Value(std::string_view("abc")).is_text());
}

TEST(Value, ConvertsAsPythonsIntFloatAndStr) {
  const struct {
    qz::Value v;
    std::int64_t as_int;
    double as_float;
    const char* text;
  } cases[] = {
      {"12", 12, 12.0, "12"},
      {" -3 ", -3, -3.0, " -3 "},
      {2.9, 2, 2.9, "2.9"},
      {-2.9, -2, -2.9, "-2.9"},  // toward zero, not floor
      {100000.0, 100000, 100000.0, "100000.0"},
      {7, 7, 7.0, "7"},
      {true, 1, 1.0, "True"},
      {false, 0, 0.0, "False"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.to_int(), c.as_int) << c.text;
    EXPECT_EQ(c.v.to_float(), c.as_float) << c.text;
    EXPECT_EQ(c.v.to_text(), c.text);
  }
  // Stands outside the table because each row there needs a whole number too, and text with a
  // decimal point has none: the next test expects "5.0" to throw.
  EXPECT_EQ(qz::Value("0.5").to_float(), 0.5);
  EXPECT_EQ(qz::Value().to_text(), "None");
}

TEST(Value, FailedConversionsNameTheSetting) {
  const struct {
    qz::Value v;
    bool to_int;
  } cases[] = {
      {"5.0", true},
      {"abc", false},
      {qz::Value(), true},
      {qz::Value(), false},
      {std::numeric_limits<double>::quiet_NaN(), true},
      {std::numeric_limits<double>::infinity(), true},
      {1e19, true},  // beyond 64 bits
      {-1e19, true},
  };
  for (const auto& c : cases) {
    try {
      if (c.to_int)
        (void)c.v.to_int("equity");
      else
        (void)c.v.to_float("equity");
      // Reached only when the conversion returned instead of throwing.
      ADD_FAILURE() << c.v.to_text() << " converted";
    } catch (const qz::ConversionError& e) {
      EXPECT_NE(std::string(e.what()).find("'equity'"), std::string::npos) << e.what();
    }
  }
}

// What a conversion gives: its number, or the text of its error.
template <class F>
std::string outcome(F convert) {
  try {
    // Numbers are compared as text because NaN never equals itself: " nan" read twice gives two
    // unequal doubles but the same string.
    return qz::py_str(qz::Value(convert()));
  } catch (const qz::ConversionError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Value, KeptReadingsReadAsTheTextDoes) {
  for (const char* text : {"12", " -3 ", "+7", "0.5", "5.0", "1e3", "1_000", " nan", "-inf", "abc", "",
                           "1e999", "99999999999999999999", "9223372036854775807", "0x10"}) {
    const qz::Value plain(text);
    qz::Value kept(text);
    kept.keep_readings();
    const qz::Value copy = kept;
    // The cast gives both pointers one type; a braced list mixing Value* and const Value* has no
    // single element type and would not compile.
    for (const qz::Value* v : {static_cast<const qz::Value*>(&kept), &copy}) {
      EXPECT_EQ(outcome([&] { return v->to_int("len_min"); }),
                outcome([&] { return plain.to_int("len_min"); }))
          << text;
      EXPECT_EQ(outcome([&] { return v->to_float("sl_loss"); }),
                outcome([&] { return plain.to_float("sl_loss"); }))
          << text;
    }
    EXPECT_EQ(kept, plain) << text;
  }
  // A number keeps no reading and converts as before.
  qz::Value n(2.9);
  n.keep_readings();
  EXPECT_EQ(n.to_int(), 2);
  EXPECT_EQ(n, qz::Value(2.9));
}

}  // namespace
