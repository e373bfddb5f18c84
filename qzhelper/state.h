// Status codes of the bot and of single orders. Compared with each other only;
// the numbers are fixed (there are no codes -2, -1, 3 or 4).
#pragma once

namespace qz {

enum class State : int {
  APIERROR = -5,
  COINNOTALLOWED = -4,
  BALANCETOLOW = -3,
  NOTHING = 0,
  STOPPED = 1,
  RUNNING = 2,
  ENOUGHCOINS = 5,
  ORDERFILLED = 6,
  ORDERPARTIALLY = 7,
  ORDEROPEN = 8,
  COINALLOWED = 9,
};

}  // namespace qz
