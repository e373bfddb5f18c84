/*
 * Words an account valuation for people to read; the line of totals is built once, so console and
 * log show the same figures.
 */
#include "qzbot/internal/account_text.h"

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz::bot {

// The value is rounded, not cut: 1234.56 gives "ETH $1235  ".
std::string coin_entry(const std::string& coinname, double value_usdt) {
  return pyfmt("{0:s} ${1:.0f}  ", coinname, value_usdt);
}

void report_account(double balance_total, double equity, double balance_usdt, const std::string& s_coins) {
  const std::string line = pyfmt("whole account {0:7.2f}, equity {1:7.2f}, balance_usdt {2:7.2f}",
                                 balance_total, equity, balance_usdt);
  print("\n" + line);
  print(pyfmt("having {}\n", s_coins));
  logger("qzbot")->info("{}", line);
  logger("qzbot")->info("having {}", s_coins);
}

}  // namespace qz::bot
