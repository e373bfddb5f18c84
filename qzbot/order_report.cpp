// The execution of an order list and its report: one "[EURO]" message per
// result, the balances read again and reconciled, the account valued (its
// text is returned); and the later fates of orders left open, whose late
// buys set the buy price.
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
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
  // A buy filled after its placement sets the buy price as the placement
  // does (in USDT); the holding itself comes from the balances.
  for (const QZExchange::LateFill& fill : exchange->take_late_fills()) {
    if (fill.side != Side::buy) continue;
    book_buy_price(fill.pairname, fill.price);
  }
}

void QZBot::book_buy_price(const std::string& pairname, double price) {
  auto pair = pairs.find(pairname);
  if (pair == pairs.end() || !(price > 0.0)) return;
  const std::string quote = exchange->quote_of(pairname);
  double usdt = price;
  if (quote != "USDT") {
    double btcprice = 0.0;
    try {
      const Ticker t = exchange->getoneticker("BTC/USDT");
      btcprice = (t.bid + t.ask) * 0.5;
    } catch (const std::exception& e) {
      logger("qzbot")->warn("buy price of {} not set: BTC/USDT not read - {}", pairname, e.what());
      return;
    }
    if (quote != "BTC" || !(btcprice > 0.0)) return;
    usdt = price * btcprice;
  }
  pair.value().setbuyprice(usdt);
}

}  // namespace qz
