/*
 * Compares the formatter's output with the exact text expected, in tables of format, argument and
 * result. Most tests hand their rows to check(), which runs pyformat() and reports a mismatch or a
 * FormatError for the row at fault. Cases that need differing arguments call pyfmt() directly, and
 * the last test turns the pattern round: there a returned text is the failure. The tests share no
 * mutable state, so they can run alone or in any order.
 */
#include "qzhelper/pyformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// NaN compares unequal even to itself, so the tests compare its text. Negating it flips just the
// sign bit, which the expected "nan" for -kNan does not show.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected text doubles as the label in the failure message.
struct ReprCase {
  double value;
  const char* text;
};

// The digits must be the fewest that read back to the same double. Around 2e16 doubles lie 4
// apart, so 2e16 + 8 needs only 2.000000000000001e+16: that is 20000000000000010, halfway between
// two doubles, and reading it rounds to the even one, 20000000000000008.
TEST(PyFloatRepr, ShortestRoundTripDigitsWithPythonsLayout) {
  const ReprCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {100000.0, "100000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.123, "123456789.123"},
      // exponent form below 1e-4 ...
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {-2.5e-07, "-2.5e-07"},
      // ... and from 1e16 up
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1e16 - 1, "1e+16"},  // not representable: rounds to 1e16
      {2e16 + 8, "2.000000000000001e+16"},
      {1e22, "1e+22"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {kNan, "nan"},
      {-kNan, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(qz::py_float_repr(c.value), c.text) << "value " << c.text;
}

// Braces in a text value are plain characters here; "text {0}" comes back as it is because
// py_str() does not treat its argument as a format.
TEST(PyStr, EveryKindOfValue) {
  EXPECT_EQ(qz::py_str(qz::Value()), "None");
  EXPECT_EQ(qz::py_str(true), "True");
  EXPECT_EQ(qz::py_str(false), "False");
  EXPECT_EQ(qz::py_str(-42), "-42");
  EXPECT_EQ(qz::py_str(1e-5), "1e-05");
  EXPECT_EQ(qz::py_str("text {0}"), "text {0}");
}

// The argument is stored as a qz::Value, so one table can mix floats, integers, bools, texts and
// None. The test of bad formats leaves the expected text empty and does not read it.
struct FormatCase {
  const char* fmt;
  qz::Value arg;
  const char* expected;
};

// Each case's value is given at positions 0 to 4, so numbered fields work too.
void check(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    // The try sits inside the loop so that a row that throws is recorded and the rows after it
    // still run.
    try {
      EXPECT_EQ(qz::pyformat(c.fmt, std::vector<qz::Value>(5, c.arg)), c.expected)
          << "format " << c.fmt << " of " << qz::py_str(c.arg);
    } catch (const qz::FormatError& e) {
      ADD_FAILURE() << "format " << c.fmt << " of " << qz::py_str(c.arg) << " threw " << e.what();
    }
  }
}

// The smallest int64_t is written as -9223372036854775807 - 1 because its magnitude does not fit
// the type as a literal. An empty spec, as in "{0:}", gives the same as no spec at all.
TEST(PyFormat, PlainFieldIsStr) {
  check({
      {"{}", 0.0, "0.0"},
      {"{}", 1e16, "1e+16"},
      {"{}", true, "True"},
      {"{}", false, "False"},
      {"{}", qz::Value(), "None"},
      {"{0}", std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {"{}", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {"{0:}", "abc", "abc"},
      {"{!s}", 2.5, "2.5"},
      {"{!r}", "ab", "'ab'"},
      {"{!r}", "it's", "\"it's\""},
      {"{!r}", "a\nb", "'a\\nb'"},
      {"{!r}", 7, "7"},
  });
}

// The text with a NUL inside is built with an explicit length of 3, since a plain C string would
// end at the NUL. A text holding both kinds of quote stays in single quotes and has its apostrophe
// escaped.
TEST(PyFormat, ReprAndAsciiEscapeWhatCannotBeShown) {
  check({
      {"{!r}", "\u00fcber", "'\u00fcber'"},  // printable letters stay
      {"{!a}", "\u00fcber", "'\\xfcber'"},
      {"{!a}", "\xE2\x82\xAC \xF0\x9F\x98\x80", "'\\u20ac \\U0001f600'"},
      {"{!r}", "a\x1b[0mb", "'a\\x1b[0mb'"},  // a terminal escape
      {"{!r}", std::string("a\0b", 3), "'a\\x00b'"},
      {"{!r}", "1\r\n2\t\x7f", "'1\\r\\n2\\t\\x7f'"},
      {"{!r}", "\xC2\x85\xC2\xA0\xE2\x80\xAE", "'\\x85\\xa0\\u202e'"},  // C1, no-break space, bidi override
      {"{!r}", "\xff\xC3", "'\\xff\\xc3'"},                             // no UTF-8: the bytes
      {"{!r}", "\xED\xA0\x80", "'\\xed\\xa0\\x80'"},                    // an encoded surrogate
      {"{!r}", "a'b\"\\", "'a\\'b\"\\\\'"},
      {"{!a}", 2.5, "2.5"},
  });
}

// The inner field is resolved first: "{0:{1}}" with 5 and 3 becomes "{0:3}", which pads to "  5".
// One more level of nesting must be refused, and the message is pinned word for word.
TEST(PyFormat, NestedFieldsGoTwoLevelsDeep) {
  EXPECT_EQ(qz::pyfmt("{0:{1}}", 5, 3), "  5");
  try {
    qz::pyfmt("{0:{0:{0}}}", 1);
    ADD_FAILURE() << "accepted";
  } catch (const qz::FormatError& e) {
    EXPECT_STREQ(e.what(), "Max string recursion exceeded in format text \"{0:{0:{0}}}\"");
  }
}

// Padding zeros are grouped like the digits, and separators, sign and fraction count towards the
// width. Hex digits are grouped in fours, decimal ones in threes.
TEST(PyFormat, ZeroPaddingWithGroupingPadsOnce) {
  check({
      {"{:09,}", 1234, "0,001,234"},
      {"{:010,}", 1234, "00,001,234"},
      {"{:06,}", 1234, "01,234"},
      {"{:04,}", 1234567, "1,234,567"},
      {"{:011_x}", 255, "0_0000_00ff"},
      {"{:+010,.1f}", 1234.5, "+001,234.5"},
  });
  // A width of 80000 is a multiple of 4, so whole groups of "," and three digits would fill it and
  // leave a separator in front. One more zero goes before it, which makes 80001 characters.
  const std::string wide = qz::pyfmt("{0:080000,d}", 1);  // was quadratic in the width
  EXPECT_EQ(wide.size(), 80001u);
  EXPECT_EQ(wide.substr(0, 6), "0,000,");
  EXPECT_EQ(wide.substr(wide.size() - 4), ",001");
}

// A true tie exists only where binary holds the value exactly: 0.125 goes to the even 0.12 and
// 0.375 to 0.38. The double for 2.675 lies just below it, so 2.67 is no tie. A negative value that
// rounds to zero keeps its sign unless "z" is given.
TEST(PyFormat, FixedRoundsHalfToEvenOnTheExactBinaryValue) {
  check({
      {"{:.1f}", 0.25, "0.2"},  // exact tie: to even
      {"{:.1f}", 0.75, "0.8"},
      {"{:.1f}", 0.35, "0.3"},  // 0.34999...
      {"{:.1f}", 0.05, "0.1"},  // 0.05000...03
      {"{:.2f}", 2.675, "2.67"},
      {"{:.2f}", 0.125, "0.12"},
      {"{:.2f}", 0.375, "0.38"},
      {"{0:.0f}", 0.5, "0"},
      {"{0:.0f}", 1.5, "2"},
      {"{0:.0f}", 2.5, "2"},
      {"{0:.0f}", -0.5, "-0"},
      {"{1:3.1f}", 2.25, "2.2"},
      {"{:f}", 1.0, "1.000000"},
      {"{4:f}", 0.1, "0.100000"},
      {"{:.2f}", 1e20, "100000000000000000000.00"},
      {"{:.3f}", -0.0, "-0.000"},
      {"{:.1f}", -0.04, "-0.0"},
      {"{:z.1f}", -0.04, "0.0"},
      {"{:#.0f}", 2.0, "2."},
      {"{:f}", 5, "5.000000"},  // an int is turned into a float
      {"{:.2f}", true, "1.00"},
      {"{:e}", 12345.678, "1.234568e+04"},
      {"{:.2e}", 0.0, "0.00e+00"},
      {"{:E}", 1e-300, "1.000000E-300"},
      {"{:%}", 0.25, "25.000000%"},
      {"{:.1%}", 0.125, "12.5%"},
  });
}

// The choice of exponent form is made after rounding. With precision 2, 9.94 becomes 9.9 and stays
// fixed, while 9.96 becomes 10, whose exponent 1 reaches precision - 1.
TEST(PyFormat, GeneralFormatWithoutTypeLetterKeepsDotZero) {
  check({
      {"{0:8.2}", 9.94, "     9.9"},
      {"{0:8.2}", 10.0, "   1e+01"},  // exponent from 10^(precision-1) on
      {"{0:8.2}", 9.96, "   1e+01"},  // rounds up to 10
      {"{0:8.2}", 99.5, "   1e+02"},
      {"{:.2}", 1.0, "1.0"},
      {"{:.2}", 0.0, "0.0"},
      {"{:.2}", -0.0, "-0.0"},
      {"{:.1}", 0.5, "0.5"},
      {"{:.2}", 0.0001, "0.0001"},
      {"{:.2}", 0.00001, "1e-05"},
      {"{:.5}", 123.456, "123.46"},
      {"{:.5}", 1234.5, "1234.5"},
      {"{:.5}", 12345.0, "1.2345e+04"},
      {"{:.0}", 5.0, "5e+00"},  // precision 0 counts as 1
      {"{:10}", 1.5, "       1.5"},
      {"{:<8}", 1e-7, "1e-07   "},
  });
}

// Unlike the form without a letter, "g" adds no ".0" and changes to an exponent one power of ten
// later: at the default precision of 6, 100000 stays plain and 1000000 becomes 1e+06. "#" keeps
// the trailing zeros.
TEST(PyFormat, GeneralTypeLetter) {
  check({
      {"{:g}", 1e-05, "1e-05"},
      {"{:g}", 0.0001, "0.0001"},
      {"{:g}", 100000.0, "100000"},
      {"{:g}", 1000000.0, "1e+06"},
      {"{:g}", 1.5, "1.5"},
      {"{:g}", 0.0, "0"},
      {"{:.3g}", 1234.0, "1.23e+03"},
      {"{:#g}", 1.0, "1.00000"},
      {"{:G}", 1e-10, "1E-10"},
      {"{:.2g}", 2, "2"},
  });
}

// Precision has no effect on these values, but width, zero fill and the "+" option still apply.
TEST(PyFormat, NanAndInfinity) {
  check({
      {"{:.2f}", kNan, "nan"},
      {"{:.2f}", -kNan, "nan"},
      {"{:+}", kNan, "+nan"},
      {"{:F}", kInf, "INF"},
      {"{:.2f}", -kInf, "-inf"},
      {"{:08.2f}", kInf, "00000inf"},
      {"{:8.2}", -kInf, "    -inf"},
      {"{:e}", kInf, "inf"},
  });
}

// Width only pads and precision only cuts text, so "{:3s}" leaves "abcdef" whole. When centring
// leaves an odd count, the extra fill goes right: "ab" in 7 gets 2 before and 3 after. "=" and
// zero padding put the fill between sign and digits.
TEST(PyFormat, WidthAlignmentSignAndZeroPadding) {
  check({
      {"{0:>10s}", "abc", "       abc"},
      {"{1:<10s}", "abc", "abc       "},
      {"{0:10s}", "abc", "abc       "},  // text: left by default
      {"{0:10}", 42, "        42"},      // numbers: right by default
      {"{0:10}", 4.5, "       4.5"},
      {"{:^7}", "ab", "  ab   "},
      {"{:*^8}", "ab", "***ab***"},
      {"{:.2s}", "abcdef", "ab"},
      {"{:3s}", "abcdef", "abcdef"},
      {"{:5}", "é", "é    "},  // width counts characters, not bytes
      {"{:€>4}", "x", "€€€x"},
      {"{0:04d}", -5, "-005"},
      {"{0:04d}", 5, "0005"},
      {"{:=+6d}", 5, "+    5"},
      {"{:+d}", 0, "+0"},
      {"{: d}", 7, " 7"},
      {"{:08.3f}", -3.14159, "-003.142"},
      {"{:+08.3f}", 3.14159, "+003.142"},
      {"{:x<5d}", 5, "5xxxx"},
      {"{:>5}", true, "    1"},  // a bool with a spec formats as an int
  });
}

// Negative numbers are a minus sign and the magnitude, not two's complement. The smallest int64_t
// is the edge case, as its magnitude, 2^63, does not fit int64_t. With "#010x" the "0x" counts
// towards the width, leaving 8 digits.
TEST(PyFormat, IntegerPresentations) {
  check({
      {"{2:b}", 5, "101"},
      {"{:b}", true, "1"},
      {"{:b}", false, "0"},
      {"{:b}", -5, "-101"},
      {"{:d}", true, "1"},
      {"{:d}", std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {"{:x}", std::int64_t{-9223372036854775807 - 1}, "-8000000000000000"},
      {"{:#x}", 255, "0xff"},
      {"{:#010x}", 255, "0x000000ff"},
      {"{:X}", 255, "FF"},
      {"{:o}", 8, "10"},
      {"{:c}", 65, "A"},
      {"{:n}", 1234, "1234"},  // 'n' keeps an integer an integer
      {"{:n}", 1.5, "1.5"},
      {"{:,}", 1234567, "1,234,567"},
      {"{:_}", -1234567, "-1_234_567"},
      {"{:_b}", 255, "1111_1111"},
      {"{:,.2f}", 1234567.891, "1,234,567.89"},
      {"{:08,}", 1234, "0,001,234"},
  });
}

TEST(PyFormat, SeveralArgumentsAndEscapes) {
  EXPECT_EQ(qz::pyfmt("{0} costs {1:3.1f}", "ETH/BTC", 2.25), "ETH/BTC costs 2.2");
  EXPECT_EQ(qz::pyfmt("{0}{1}{0}", "a", "b"), "aba");
  EXPECT_EQ(qz::pyfmt("{}-{}-{}", 1, 2.0, "x"), "1-2.0-x");
  // Read from the left, "{{{0}}}" is an escaped brace, the field {0}, then another escaped brace.
  EXPECT_EQ(qz::pyfmt("{{}} {{{0}}}", 7), "{} {7}");
  EXPECT_EQ(qz::pyfmt("no fields }} {{"), "no fields } {");
  // The outer field takes its automatic number before the nested one, so "ab" is the value and 4
  // the width.
  EXPECT_EQ(qz::pyfmt("{:>{}}", "ab", 4), "  ab");  // nested field in the format spec
  EXPECT_EQ(qz::pyfmt("{0:{1}.{2}f}", 3.14159, 7, 2), "   3.14");
  std::string s = "owned";
  std::string_view sv = "view";
  EXPECT_EQ(qz::pyfmt("{} {} {} {} {}", s, sv, 3u, std::size_t{4}, nullptr), "owned view 3 4 None");
  EXPECT_EQ(qz::pyfmt("{}", 0.1f), "0.10000000149011612");  // a C++ float is widened exactly
}

TEST(PyFormat, BadFormatsThrowNamingTheFormatText) {
  const FormatCase cases[] = {
      {"{1}", 1, ""},                                    // index out of range
      {"{", 1, ""},                                      // single brace
      {"x}", 1, ""},                                     // single closing brace
      {"{0", 1, ""},                                     // unterminated field
      {"{name}", 1, ""},                                 // keyword fields: there are none
      {"{0.real}", 1, ""},                               // attribute access is not supported
      {"{:d}", 1.5, ""},                                 // float with an integer type
      {"{:d}", "12", ""},                                // text with a number type
      {"{:f}", "1.5", ""}, {"{:s}", 5, ""},              // number with the text type
      {"{:b}", 2.0, ""},   {"{:.2d}", 5, ""},            // precision on an integer
      {"{:.2}", 5, ""},    {"{:>10}", qz::Value(), ""},  // None takes no spec
      {"{:+s}", "a", ""},                                // sign on text
      {"{:=5}", "a", ""},                                // '=' on text
      {"{:,s}", "a", ""},  {"{:.}", 1.0, ""},            // missing precision
      {"{:abc}", 1.0, ""},                               // junk
      {"{:q}", 1, ""},     {"{!x}", 1, ""},              // unknown conversion
      {"{0!}", 1, ""},     {"{0!rr}", 1, ""},
      {"{:,_}", 1, ""},    {"{:c}", -1, ""},
  };
  for (const auto& c : cases) {
    try {
      // Only one argument is passed, unlike the five copies in check(), so that "{1}" is out of
      // range.
      std::string out = qz::pyformat(c.fmt, {c.arg});
      ADD_FAILURE() << "format " << c.fmt << " gave " << out;
    } catch (const qz::FormatError& e) {
      // The format text must appear in the message between double quotes, so that a failing text
      // can be found from the error alone.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.fmt + "\""), std::string::npos) << e.what();
    }
  }
  // Automatic and manual numbering do not mix.
  EXPECT_THROW(qz::pyfmt("{}{0}", 1), qz::FormatError);
  // Both orders are tried, since the clash shows up at the second field whichever style came
  // first.
  EXPECT_THROW(qz::pyfmt("{0}{}", 1), qz::FormatError);
  EXPECT_THROW(qz::pyfmt("{} {}", 1), qz::FormatError);
}

}  // namespace
