/*
 * Checks that bounded parsing keeps good documents intact and turns bad ones into InputError with
 * a fixed wording. Refusals go through error_of(), which returns the message as text, so one
 * comparison covers both the refusal and its wording. The limits are tried on both sides, just
 * inside and just past.
 */
#include "qzhelper/json_bounded.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

// An accepted text gives "no error", which then fails the comparison with an expected message; an
// exception of another type is not caught and fails the test.
std::string error_of(std::string_view text, const JsonLimits& limits = {}) {
  try {
    parse_json_bounded(text, "answer 'x'", limits);
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ParseJsonBounded, KeepsOrderAndValues) {
  // 18446744073709551615 is the largest unsigned 64-bit number; it prints back unchanged only if
  // it was never turned into a double.
  const auto j = parse_json_bounded(R"({"b":[1,2.5,"t",null,true],"a":{"c":18446744073709551615}})", "x");
  EXPECT_EQ(j.dump(), R"({"b":[1,2.5,"t",null,true],"a":{"c":18446744073709551615}})");
  EXPECT_EQ(parse_json_bounded(" 7 ", "x"), 7);
  EXPECT_EQ(parse_json_bounded<nlohmann::json>(R"({"b":1,"a":2})", "x").dump(), R"({"a":2,"b":1})");
}

TEST(ParseJsonBounded, RefusesTooDeepNestingWithoutRecursing) {
  JsonLimits limits;
  limits.max_depth = 3;
  // Two arrays, the object and the empty array inside it make depth 4, so the same text passes
  // with limit 4 and fails with 3.
  EXPECT_EQ(parse_json_bounded("[[{\"a\":[]}]]", "x", JsonLimits{1024, 4}).dump(), "[[{\"a\":[]}]]");
  EXPECT_EQ(error_of("[[{\"a\":[]}]]", limits), "answer 'x' is nested deeper than 3 levels");
  // A deep text breaks off at the limit: the default limit against 100,000 levels.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(error_of(deep), "answer 'x' is nested deeper than 64 levels");
  const std::string ok = std::string(64, '[') + std::string(64, ']');
  EXPECT_NO_THROW(parse_json_bounded(ok, "x"));
}

TEST(ParseJsonBounded, RefusesTextsPastTheSizeLimit) {
  // "[1, 2]" has 6 bytes and "[1,2]" has 5: a text exactly as long as the limit is accepted.
  EXPECT_EQ(error_of("[1, 2]", JsonLimits{5, 64}), "answer 'x' is larger than the limit of 5 bytes");
  EXPECT_NO_THROW(parse_json_bounded("[1,2]", "x", JsonLimits{5, 64}));
}

TEST(ParseJsonBounded, ErrorsNameThePlaceAndNeverQuoteTheText) {
  const struct {
    const char* text;
    // The column of an out-of-range number is that of its last character: 1e999 fills columns 9 to
    // 13 in the first case.
    const char* expected;
  } cases[] = {
      {R"({"pin": 1e999})",
       "answer 'x' holds no valid JSON document: number out of range at line 1, column 13"},
      {"{\n\"pin\": -1e999}",
       "answer 'x' holds no valid JSON document: number out of range at line 2, column 13"},
      {R"({"key": secretvalue})",
       "answer 'x' holds no valid JSON document: parse error at line 1, column 9: syntax error while parsing "
       "value - invalid literal"},
      {"",
       "answer 'x' holds no valid JSON document: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {R"({"a":1} {"b":2})",
       "answer 'x' holds no valid JSON document: parse error at line 1, column 9: syntax "
       "error while parsing value - unexpected '{'; expected end of input"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
  EXPECT_EQ(error_of("\"secret\xff\"").find("secret"), std::string::npos);
  // The length is given because the string holds a NUL byte, at which a plain C string would end.
  EXPECT_EQ(error_of(std::string("\"secret\0\"", 9)).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qz
