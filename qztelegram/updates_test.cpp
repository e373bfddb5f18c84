/*
 * Feeds literal JSON to parse_updates and checks the three outcomes: updates read, elements
 * skipped with their reason, and whole answers refused with TelegramError. flood_wait_of is not
 * exercised here.
 */
#include "qztelegram/updates.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

// The elements are pasted in unchecked, so callers supply the commas and can nest brackets at
// will.
std::string answer(const std::string& elements) { return R"({"ok":true,"result":[)" + elements + "]}"; }

TEST(ParseUpdates, ReadsMessagesWithSixtyFourBitIds) {
  const UpdateBatch b = parse_updates(answer(
      R"({"update_id":900000000001,"message":{"message_id":1,"from":{"id":9007199254740993,"is_bot":false,)"
      R"("first_name":"Ann","username":"ann"},"chat":{"id":-1001234567890123,"type":"supergroup"},"text":"/bal free"}},)"
      R"({"update_id":900000000002,"message":{"chat":{"id":5},"from":{"id":5,"first_name":"Bo"}}},)"
      R"({"update_id":900000000003,"edited_message":{"text":"x"}})"));
  ASSERT_EQ(b.updates.size(), 3u);
  EXPECT_TRUE(b.skipped.empty());
  EXPECT_EQ(b.last_update_id, 900000000003);
  const TelegramMessage& m = *b.updates[0].message;
  EXPECT_EQ(m.from->id, 9007199254740993);  // beyond a double's exact range
  EXPECT_EQ(m.chat_id, -1001234567890123);
  EXPECT_EQ(m.from->username, "ann");
  EXPECT_EQ(m.text, "/bal free");
  EXPECT_FALSE(b.updates[1].message->text);
  EXPECT_FALSE(b.updates[1].message->from->username);
  // An update of another kind is no error: it stays in the batch without a message, and its id
  // counts.
  EXPECT_FALSE(b.updates[2].message);
}

// Updates 7, 8 and 9 fail only after their id was read, so they raise last_update_id to 9. The
// next three elements yield no id at all. The valid update 6 comes last and must not lower the
// result.
TEST(ParseUpdates, SkipsMalformedUpdatesButCountsTheirIds) {
  // One byte over the limit, the smallest length that is refused.
  const std::string long_text(kMaxTextBytes + 1, 'x');
  const UpdateBatch b = parse_updates(answer(
      R"({"update_id":7,"message":{"chat":{"id":1},"from":{"id":"12","first_name":"x"},"text":"/status"}},)"
      R"({"update_id":8,"message":{"chat":{"id":1},"text":")" +
      long_text +
      R"("}},)"
      R"({"update_id":9,"message":{"chat":{"id":1},"from":{"id":18446744073709551615,"first_name":"x"}}},)"
      R"({"update_id":3.5},[],{"message":{}},)"
      R"({"update_id":6,"message":{"chat":{"id":1},"from":{"id":2,"first_name":"Ann"},"text":"/help"}})"));
  ASSERT_EQ(b.updates.size(), 1u);
  EXPECT_EQ(b.updates[0].update_id, 6);
  EXPECT_EQ(b.last_update_id, 9);
  ASSERT_EQ(b.skipped.size(), 6u);
  EXPECT_EQ(b.skipped[0], "element 0 of getUpdates: update 7: \"id\" of the sender is no 64-bit integer");
  EXPECT_EQ(b.skipped[4], "element 4 of getUpdates: no JSON object");
}

TEST(ParseUpdates, RefusesAnswersThatAreNotASuccessfulListOrBreakTheBounds) {
  for (const std::string& bad :
       {std::string(R"({"ok":false,"error_code":409,"description":"Conflict"})"),
        std::string(R"({"ok":true,"result":{}})"), std::string("[1]"), std::string("{"), std::string("\xff"),
        answer(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')),
        std::string(kMaxAnswerBytes + 1, ' ')}) {
    EXPECT_THROW(parse_updates(bad), TelegramError) << bad.substr(0, 80);
  }
  // The answer's object and its list add two levels to the 29 brackets, 31 in all and within
  // kMaxDepth. The inner list is no update, but that only skips the element and does not throw.
  EXPECT_NO_THROW(parse_updates(answer(std::string(kMaxDepth - 3, '[') + std::string(kMaxDepth - 3, ']'))));
}

}  // namespace
}  // namespace qz
