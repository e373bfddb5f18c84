/*
 * Pins the number behind each status code by casting it, since a scoped enum does not turn into an
 * int by itself. Renumbering a code, or inserting one without a fixed number, shows up here.
 */
#include "qzhelper/state.h"

#include <gtest/gtest.h>

#include <concepts>

namespace qz {
namespace {

// Codes compare with codes only: STOPPED is not the number 1.
static_assert(!std::equality_comparable_with<State, int>);

TEST(State, FixedNumbers) {
  const std::pair<State, int> codes[] = {
      {State::APIERROR, -5},   {State::COINNOTALLOWED, -4}, {State::BALANCETOLOW, -3},
      {State::NOTHING, 0},     {State::STOPPED, 1},         {State::RUNNING, 2},
      {State::ENOUGHCOINS, 5}, {State::ORDERFILLED, 6},     {State::ORDERPARTIALLY, 7},
      {State::ORDEROPEN, 8},   {State::COINALLOWED, 9},
  };
  for (auto [state, number] : codes) EXPECT_EQ(static_cast<int>(state), number);
  EXPECT_NE(State::STOPPED, State::RUNNING);
}

}  // namespace
}  // namespace qz
