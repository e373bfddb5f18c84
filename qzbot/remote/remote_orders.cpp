// /orders and /delorder: the account's open orders of a pair or a market
// coin, and cancelling one of them (through the journal when it holds it).
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzexchange/order/record_facts.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A field of an open-order record as shown: texts as they are, numbers in
// their shortest form, a missing or empty field as None. Escaped for HTML.
std::string field(const OrderRecord& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "None";
  if (it->is_string()) return html_escape(it->get<std::string>());
  if (it->is_number_float()) return pyfmt("{}", it->get<double>());
  if (it->is_number_integer()) return pyfmt("{}", it->get<std::int64_t>());
  if (it->is_boolean()) return pyfmt("{}", it->get<bool>());
  return html_escape(it->dump());
}

// What /delorder tells of the order `shown` in the state `state` after the
// cancel, `filled` of `amount`: an order that ended before the cancel came
// (rejected, refused, given up on) was never cancelled; one the exchange
// still holds is followed on.
std::string delorder_reply(OrderState state, double filled, double amount, const std::string& shown) {
  const std::string head = pyfmt("Order '{}' was not cancelled: ", shown);
  switch (state) {
    case OrderState::sending:
    case OrderState::open:
    case OrderState::partly_filled:
      return pyfmt(
          "Order '{}': the cancel was sent, but the exchange still shows it open ({:.4f} of {:.4f} "
          "filled) - it is followed at every run.",
          shown, filled, amount);
    case OrderState::filled:
      return head + pyfmt("it filled meanwhile ({:.4f} of {:.4f}).", filled, amount);
    case OrderState::cancelled:
      if (filled > 0.0)
        return pyfmt("Order '{}' was cancelled after {:.4f} of {:.4f} filled.", shown, filled, amount);
      return pyfmt("Order '{}' was cancelled.", shown);
    case OrderState::expired:
      return head + pyfmt("it had expired ({:.4f} of {:.4f} filled).", filled, amount);
    case OrderState::not_taken:
      return head + pyfmt("the exchange rejected it ({:.4f} of {:.4f} filled).", filled, amount);
    case OrderState::not_placed:
      return head + "the exchange refused it when it was sent.";
    case OrderState::never_found:
      return head + "the exchange never showed it - it is still looked up at every run.";
    case OrderState::no_longer_known:
      return head +
             pyfmt(
                 "the exchange no longer knows it ({:.4f} of {:.4f} filled when last read) - it is still "
                 "looked up at every run.",
                 filled, amount);
  }
  return pyfmt("Order '{}' was cancelled.", shown);
}

}  // namespace

void QZBot::remote_orders(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  const std::string orderarg = remoteargs.empty() ? std::string() : remoteargs[0];
  const std::string info_head = name_telegram + "  -  [INFO]\n";
  if (orderarg.find('/') == std::string::npos) {
    qztelegram->telegram_msg(info_head + "Please be patient, this may take a little bit ...");
  }
  const OpenOrderListing listing = exchange->list_open_orders(orderarg);
  const std::vector<OrderRecord>& orderlist = listing.orders;
  // A failed read is no account without orders.
  if (listing.failure) {
    qztelegram->telegram_msg(
        pyfmt("{}  -  [WARN]\nThe open orders of '{}' could not be read from the exchange: {}", name_telegram,
              bot::shown_input(orderarg), bot::failure_reason(*listing.failure)));
    return;
  }
  std::string s_message;
  if (orderlist.empty()) {
    s_message = pyfmt("No open orders found for '{}'", bot::shown_input(orderarg));
  } else {
    s_message = pyfmt("\nOpen Orders for '{}'\n", bot::shown_input(orderarg));
    for (const OrderRecord& oneorder : orderlist) {
      const std::string orderid = field(oneorder, "id");
      const std::string ordersymbol = field(oneorder, "symbol");
      const std::string orderside = field(oneorder, "side");
      const std::string ordertype = field(oneorder, "type");
      const std::string orderprice = field(oneorder, "price");
      const std::string orderamount = field(oneorder, "amount");
      const std::string orderfilled = field(oneorder, "filled");
      const std::string datetime = field(oneorder, "datetime");
      s_message += pyfmt("\n<pre>ID: {}</pre>", orderid);
      s_message += pyfmt("\n<pre>- Pair:     {}</pre>", ordersymbol);
      s_message += pyfmt("\n<pre>- {}:{}     {}</pre>", orderside, side_of(orderside) == Side::buy ? " " : "",
                         ordertype);
      s_message += pyfmt("\n<pre>- Price:    {}</pre>", orderprice);
      s_message += pyfmt("\n<pre>- Amount:   {}</pre>", orderamount);
      s_message += pyfmt("\n<pre>- Filled:   {}</pre>", orderfilled);
      s_message += pyfmt("\n<pre>- Time:     {}</pre>", datetime);
      s_message += "\n";
    }
  }
  bot::send_reply(*qztelegram, info_head, s_message);
}

void QZBot::remote_delorder(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  const std::string warn_head = name_telegram + "  -  [WARN]\n";
  if (remoteargs.size() != 2) {
    qztelegram->telegram_msg(warn_head + "Usage: /delorder &lt;orderid&gt; &lt;pairname&gt;");
    return;
  }
  const std::string& orderid = remoteargs[0];
  const std::string pairname = to_upper(remoteargs[1]);
  // An order the journal holds is cancelled through it, as the stop-loss
  // cancels one: its final report follows the reply.
  const QZExchange::ChatCancel cancel = exchange->cancel_by_chat(orderid, pairname);
  const std::optional<OrderRecord>& result = cancel.answer;
  // The order's real end: the journal's, as every answer on it left it (a
  // cancel refused for an order that filled meanwhile is looked up), else
  // the cancel's answer.
  const TrackedOrder* followed = cancel.key != 0 ? exchange->journal().get(cancel.key) : nullptr;
  if (result || (followed && followed->ended())) {
    if (result) print(strip_control(result->dump()));
    // The journal's state when it follows the order, as every answer on it
    // left it; else the state the cancel's answer names (a cancel answered
    // without a known word cancelled it).
    const RecordFacts said = result ? record_facts(*result) : RecordFacts();
    const OrderState state = followed ? followed->state : said.state.value_or(OrderState::cancelled);
    const double filled = followed ? followed->filled : said.filled.value_or(0.0);
    const double amount = followed ? followed->amount : said.amount.value_or(0.0);
    const std::string told = delorder_reply(state, filled, amount, bot::shown_input(orderid));
    qztelegram->telegram_msg(name_telegram + "  -  [INFO]\n" + told);
    if (cancel.key != 0) deliver_report(cancel.key, name_telegram);
  } else {
    qztelegram->telegram_msg(warn_head +
                             pyfmt("There was an error cancelling order '{}' - check log for more info",
                                   bot::shown_input(orderid)));
  }
}

}  // namespace qz
