// The execution of an order list and its report: one "[EURO]" message per
// result, the balances read again and reconciled, the account valued (its
// text is returned); and the later fates of orders left open.
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"

namespace qz {

std::string QZBot::execute_and_report(OrderList& tradeorders, const std::string& name_telegram) {
  const ExecutionResult result = exchange->executeorders(tradeorders, pairs, balance_usdt);
  if (papermode == 1) balance_usdt = result.balance_usdt;
  for (const std::string& oneresult : result.lines) {
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [EURO]\n{1:s}", name_telegram, oneresult));
    console_copy(pyfmt("{0:s}  -  {1:s}", name_telegram, oneresult));
  }
  const Balances mybalances = exchange->getbalances();
  checkpairbalances(pairs, mybalances, papermode);
  std::string s_equity = checkequity(pairs);
  qztelegram->telegram_msg(pyfmt("{0:s}  -  [MONEY]\n{1:s}", name_telegram, s_equity));
  return s_equity;
}

void QZBot::report_followups(const std::string& name_telegram) {
  for (const std::string& oneresult : exchange->followup_orders()) {
    qztelegram->telegram_msg(pyfmt("{0:s}  -  [EURO]\n{1:s}", name_telegram, oneresult));
    console_copy(pyfmt("{0:s}  -  {1:s}", name_telegram, oneresult));
  }
}

}  // namespace qz
