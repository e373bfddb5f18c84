// /buy, /sell and /sellmarket: orders placed by hand from the chat, straight
// to the exchange, past the strategy and the order-list execution, and
// reported as the exchange's record of each order says. Amounts and prices
// are checked to be finite and positive before an order is sent, its market
// to be listed as trading (real or paper); a paper bot pretends a full fill
// and sends nothing.
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzexchange/client/errors.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

bool positive(double x) { return std::isfinite(x) && x > 0.0; }

const char* error_kind(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const ExchangeError*>(&e)) return ex->kind();
  if (dynamic_cast<const ConversionError*>(&e)) return "ValueError";
  return "Exception";
}

// Why a paper order was not placed: "buy order for 1.0 ETH/BTC not placed
// on paper - the market has not reached the limit 0.025 (best ask 0.0501)".
std::string paper_refusal(const ChatPlacement& p, Side side, const std::string& amount,
                          const std::string& pair) {
  return pyfmt("{0:s} order for {1:s} {2:s} not placed on paper - {3:s}", side_text(side), amount, pair,
               html_escape(p.refusal));
}

// The outcome of a manual order as the exchange's record of it says: filled
// as placed, partly filled, or nothing filled yet while it is open (or its
// status is not said); an order that ended with nothing filled says how it
// ended. `done` is "bought" or "sold", `shownamount` the amount as asked,
// `name` what the text names (pair or coin). The amount placed is the
// record's, which the exchange may have rounded to its lot step.
std::string outcome_text(const TrackedOrder& p, const char* done, const std::string& shownamount,
                         const std::string& name) {
  const std::string filled = pyfmt("{}", p.filled);
  if (p.filled > 0.0 && p.filled >= p.amount)
    return pyfmt("{0} {1} from {2} {3}", done, filled, shownamount, name);
  if (p.filled > 0.0)
    return pyfmt("yet {0} {1} from {2} {3} - partial fill", done, filled, shownamount, name);
  if (!p.ended()) return pyfmt("{0} not {1} - created pending order", name, done);
  const std::string ended = p.state == OrderState::cancelled ? "cancelled" : status_word(p.state);
  if (ended.empty()) return pyfmt("{0} not {1} - created pending order", name, done);
  return pyfmt("{0} not {1} - order {2}", name, done, ended);
}

// The final report of a chat order that ends while its command runs: the
// outcome the reply tells, kept until the chat has taken it.
ReportMaker chat_report(const char* done, const std::string& shownamount, const std::string& name) {
  return [done, shownamount, name](const TrackedOrder& p) {
    return OrderReport{"[MONEY]", outcome_text(p, done, shownamount, name)};
  };
}

// The reply's outcome: an order that ended has its final report in the
// journal (delivered from there); one still open is told as it stands.
void reply_outcome(QZBot& bot, const TrackedOrder& placed, const char* done, const std::string& shownamount,
                   const std::string& name) {
  const std::string name_telegram = bot::display_name(bot.config);
  if (placed.key != 0 && placed.ended() && !placed.delivered) {
    bot.deliver_report(placed.key, name_telegram);
    return;
  }
  bot.qztelegram->telegram_msg(
      pyfmt("{0:s}  -  [MONEY]\n{1}", name_telegram, outcome_text(placed, done, shownamount, name)));
}

// An order not sent, and why (`why` as the text shows it): "buy order for
// 1.0 ETH/BTC not sent - the exchange lists ETH/BTC as not trading".
std::string not_sent_text(Side side, const std::string& amount, const std::string& pair,
                          const std::string& why) {
  return pyfmt("{0:s} order for {1:s} {2:s} not sent - {3:s}", side_text(side), amount, pair, why);
}

// What went wrong inside a guarded trading step, on the console and in the
// log (the chat reply is the caller's).
void report_failure(const std::exception& e, const std::string& console_head, int line) {
  auto log = logger("qzbot");
  log->warn("{}", error_kind(e));
  log->warn("{}", strip_control(e.what()));
  print(console_head);
  print(failure_heading(error_kind(e)));
  print(strip_control(e.what()));
  print(pyfmt("exception happened in line: {}", line));
}

// "sent, result unknown": the order may be live, so it is never reported as
// not placed. `id` is the exchange's, or the one it was sent with.
std::string unknown_text(const std::string& id, Side side, const std::string& amount,
                         const std::string& pair) {
  return pyfmt("{0:s} order for {1:s} {2:s} sent, result unknown - order id {3:s}\nCheck '/orders {2:s}'.",
               side_text(side), amount, pair, html_escape(strip_control(id)));
}

// What /sell says of a sale refused for funds: more was asked than is free.
constexpr const char* kSoldMoreThanFree =
    "Error 'InsufficientFunds' - you wanted to sell more than you currently have as free coin amount!";

// An order refused for funds, words its own earlier copy can cause too (the
// request carried twice), none found yet: the exchange's reason first
// (`hint`, when given, after it), then the doubt, never a flat refusal.
std::string in_doubt_text(const RefusalInDoubt& e, Side side, const std::string& amount,
                          const std::string& pair, const char* hint = nullptr) {
  return pyfmt(
      "{0:s} order for {1:s} {2:s} refused by the exchange: {3:s}{4:s}\nThe exchange may hold an earlier "
      "copy "
      "of it (the request sent twice): looked up until it turns up, order id {5:s}\nCheck '/orders {2:s}'.",
      side_text(side), amount, pair, html_escape(strip_control(e.refusal())),
      hint ? std::string("\n") + hint : std::string(), html_escape(strip_control(e.client_order_id())));
}

// An order the exchange refused, in its words (`hint`, when given, after
// them): "buy order for 1.0 ETH/BTC refused by the exchange: binance POST
// /api/v3/order: -1013 Filter failure: NOTIONAL".
std::string refused_text(const ExchangeError& e, Side side, const std::string& amount,
                         const std::string& pair, const char* hint) {
  return pyfmt("{0:s} order for {1:s} {2:s} refused by the exchange: {3:s}{4:s}", side_text(side), amount,
               pair, html_escape(strip_control(e.what())), hint ? std::string("\n") + hint : std::string());
}

// An order placed whose record never told what became of it: the console
// line and the warning text.
std::string placed_unknown_text(const TrackedOrder& placed, Side side, const std::string& amount,
                                const std::string& pair) {
  print(pyfmt("   filled: None - result unknown, order id {}", strip_control(placed.shown_id())));
  return unknown_text(placed.shown_id(), side, amount, pair);
}

using Warn = std::function<void(const std::string&)>;

// The words /buy and /sell share: at least pair, amount and type, the type
// "market" or "limit", and a price after "limit". False once `warn` told
// what is wrong; `side` names the command.
bool order_words_ok(const std::vector<std::string>& args, Side side, const Warn& warn) {
  if (args.size() < 3) {
    warn(pyfmt(
        "Usage: '/{0} &lt;pairname&gt; &lt;amount&gt; market' or '/{0} &lt;pairname&gt; &lt;amount&gt; limit "
        "&lt;price&gt;'.",
        side_text(side)));
    return false;
  }
  const std::string& type = args[2];
  if (type != "market" && type != "limit") {
    warn(pyfmt("{0}s must be 'market' or 'limit', not '{1}'!\nUse '/help {2}' for more infos.",
               side == Side::buy ? "Buy" : "Sell", bot::shown_input(type), side_text(side)));
    return false;
  }
  if (type == "limit" && args.size() < 4) {
    warn(pyfmt("Need a limit price for {0}!\nUse '/help {1}' for more infos.",
               side == Side::buy ? "buying" : "selling", side_text(side)));
    return false;
  }
  return true;
}

// The balances an order of the chat is sized on, read once; none when the
// read failed, and then `warn` told why and that nothing was sent.
std::optional<Balances> balances_for_order(QZBot& bot, const Warn& warn) {
  // A paper bot sells from its paper account.
  if (bot.papermode) return bot.booked_balances(bot.pairs);
  std::string why;
  std::optional<Balances> read = bot.exchange->try_getbalances(&why);
  if (!read) warn(bot::read_failed_text("The balances", why) + "\nNothing was sent.");
  return read;
}

// Nothing that is no positive amount or price may reach the exchange: false
// once `warn` named the value as shown (`what`: "amount" or "price").
bool positive_or_warn(double x, Side side, const char* what, const std::string& shown, const Warn& warn) {
  if (positive(x)) return true;
  warn(pyfmt("{0} {1} must be a positive number, not '{2}'!\nUse '/help {3}' for more infos.",
             side == Side::buy ? "Buy" : "Sell", what, shown, side_text(side)));
  return false;
}

// The order's price and its text for a warning: the ticker's (asked only for
// a market order) or the limit price as typed.
std::pair<double, std::string> order_price(const std::vector<std::string>& args,
                                           const std::function<double()>& market_price) {
  if (args[2] == "market") {
    const double price = market_price();
    return {price, pyfmt("{}", price)};
  }
  return {to_float(args[3], "price"), bot::shown_input(args[3])};
}

// One manual order of /buy or /sell, checked and ready to go.
struct ManualOrder {
  Side side = Side::buy;
  std::string type;  // "market" or "limit"
  std::string pair;  // as sent to the exchange
  double amount = 0.0;
  double price = 0.0;
  std::string priceword;  // the limit price as typed
  std::string shownamount;
  std::string shownpair;
  std::string outcome_name;  // what the outcome text names: the pair (buy) or the coin (sell)
  // Said after the exchange's words when it refuses the order for funds
  // (/sell: more asked than is free); none for the others.
  const char* funds_hint = nullptr;
};

// Sends a chat order: a paper bot's onto its paper account (as the
// strategy's paper orders are placed, and kept in the store at once), a real
// bot's to the exchange. The order placed, or none when the chat was told
// why not: an order on a market not trading, a paper order not placed, an
// order not written down before it was to leave, one the exchange refused
// (in its words), one whose fate is unknown.
// `what` and `line` name the failure on the console and in the log
// ("- exception buying ETH/BTC").
std::optional<TrackedOrder> send_chat_order(QZBot& bot, const ManualOrder& o, const std::string& what,
                                            int line) {
  const std::string warn_head = bot::display_name(bot.config) + "  -  [WARN]\n";
  ChatPlacement placed;
  try {
    if (bot.papermode) {
      placed = bot.exchange->place_paper_order(bot.pairs, bot.balance_usdt, o.pair, o.type, o.side, o.amount,
                                               o.price);
    } else {
      placed = bot.exchange->place_manual_order(
          o.pair, o.type, o.side, o.amount, o.price,
          chat_report(o.side == Side::buy ? "bought" : "sold", o.shownamount, o.outcome_name));
    }
    // Stopped before anything was sent or booked (a market not trading).
    if (!placed.not_sent.empty()) {
      print("- " +
            not_sent_text(o.side, o.shownamount, strip_control(o.pair), strip_control(placed.not_sent)));
      bot.qztelegram->telegram_msg(
          warn_head + not_sent_text(o.side, o.shownamount, o.shownpair, html_escape(placed.not_sent)));
      return std::nullopt;
    }
    if (!placed.refusal.empty()) {
      bot.qztelegram->telegram_msg(warn_head + paper_refusal(placed, o.side, o.shownamount, o.shownpair));
      return std::nullopt;
    }
    if (bot.papermode) bot.keep_paper_order(warn_head);
  } catch (const MarketClosed& e) {
    // Refused because its market stopped trading: said in the exchange's
    // words; the orders after it are stopped before they are sent.
    report_failure(e, what, line);
    bot.qztelegram->telegram_msg(
        warn_head +
        pyfmt("{0:s} order for {1:s} {2:s} refused - {3:s} is not trading (the exchange said {4:s})",
              side_text(o.side), o.shownamount, o.shownpair, o.shownpair, html_escape(e.words())));
    return std::nullopt;
  } catch (const RefusalInDoubt& e) {
    report_failure(e, what, line);
    bot.qztelegram->telegram_msg(warn_head +
                                 in_doubt_text(e, o.side, o.shownamount, o.shownpair, o.funds_hint));
    return std::nullopt;
  } catch (const OrderStateUnknown& e) {
    report_failure(e, what, line);
    bot.qztelegram->telegram_msg(warn_head +
                                 unknown_text(e.client_order_id(), o.side, o.shownamount, o.shownpair));
    return std::nullopt;
  } catch (const JournalWriteError& e) {
    report_failure(e, what, line);
    // The store could not write it down: not sent.
    bot.qztelegram->telegram_msg(warn_head +
                                 not_sent_text(o.side, o.shownamount, o.shownpair, html_escape(e.what())));
    return std::nullopt;
  } catch (const ExchangeError& e) {
    // The exchange refused it (an order rule, the market, the key, the
    // request rate): nothing was placed, and the chat hears the
    // exchange's words at once.
    if (bot.papermode) throw;
    report_failure(e, what, line);
    bot.qztelegram->telegram_msg(
        warn_head + refused_text(e, o.side, o.shownamount, o.shownpair,
                                 dynamic_cast<const InsufficientFunds*>(&e) ? o.funds_hint : nullptr));
    return std::nullopt;
  }
  if (!placed.fill_told) {
    // Placed, but no record told what became of it: never "went wrong".
    bot.qztelegram->telegram_msg(warn_head +
                                 placed_unknown_text(placed.order, o.side, o.shownamount, o.shownpair));
    return std::nullopt;
  }
  print(pyfmt("   filled: {}", placed.order.filled));
  return placed.order;
}

// Places the order (a paper bot on its paper account, as the strategy's
// paper orders are placed) and reports it: the console and log lines, the
// notice and the outcome as the exchange's record of the order (or the
// paper booking) tells it. An order whose fate stays unknown is reported as
// such; a paper order not placed says why. `line` follows the statement that
// may fail.
void place_manual(QZBot& bot, const ManualOrder& o, int& line) {
  const std::string name_telegram = bot::display_name(bot.config);
  const bool buy = o.side == Side::buy;
  if (o.type == "market") {
    print(pyfmt("\n- {0} sending MARKET {1} order for {2} {3} ...", bot.papermode ? "[Paper Mode] " : "",
                side_text(o.side), o.amount, strip_control(o.pair)));
  } else {
    print(pyfmt("\n- sending LIMIT {0} order for {1} {2} at price {3} ...", side_text(o.side), o.amount,
                strip_control(o.pair), strip_control(o.priceword)));
  }
  logger("qzbot")->info("{} {} {} via {} order for price {} ...", buy ? "buying" : "selling", o.amount,
                        strip_control(o.pair), to_upper(o.type), o.price);
  const char* done = buy ? "bought" : "sold";
  line = __LINE__;
  const std::optional<TrackedOrder> sent = send_chat_order(
      bot, o, pyfmt("- exception {} {}", buy ? "buying" : "selling", strip_control(o.pair)), line);
  if (!sent) return;
  const TrackedOrder& placed = *sent;
  // A buy filled now sets the buy price as the strategy's does.
  if (buy && !bot.papermode && placed.filled > 0.0) bot.book_buy_prices();
  bot.qztelegram->telegram_msg(pyfmt("{0:s}  -  sending {1} {2} order for {3} {4} ...", name_telegram, o.type,
                                     side_text(o.side), o.shownamount, o.shownpair));
  reply_outcome(bot, placed, done, o.shownamount, o.outcome_name);
}

}  // namespace

void QZBot::refresh_after_order() {
  print("\nGetting balances from exchange ...");
  // A paper bot's account is its own: the exchange's balances are not read.
  const Balances mybalances = papermode ? Balances{} : exchange->getbalances();
  print("Getting prices from exchange ...");
  checkpairbalances(pairs, mybalances, papermode ? 1 : 0);
}

void QZBot::remote_buy(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  auto warn = [&](const std::string& text) {
    qztelegram->telegram_msg(name_telegram + "  -  [WARN]\n" + text);
  };
  if (!order_words_ok(remoteargs, Side::buy, warn)) return;
  const std::string coinpair = to_upper(remoteargs[0]);
  const std::string amountword = to_lower(remoteargs[1]);
  const std::string& buytype = remoteargs[2];
  const std::string shownpair = bot::shown_input(coinpair);
  const std::string flag_marketcoin = ends_with(coinpair, "/BTC")    ? "btc"
                                      : ends_with(coinpair, "/USDT") ? "usdt"
                                                                     : "other";
  std::string shownamount = bot::shown_input(amountword);
  int line = __LINE__;
  try {
    line = __LINE__;
    const double bid = exchange->getoneticker(coinpair).bid;
    double coinamount = 0.0;
    line = __LINE__;
    if (starts_with(amountword, "$")) {
      if (flag_marketcoin != "usdt") {
        warn("Buy value in $ with calculation of coin amount is only possible for coins to buy against usdt");
        return;
      }
      coinamount = to_float(replace_all(amountword, "$", ""), "amount") / bid;
    } else if (starts_with(amountword, "b")) {
      if (flag_marketcoin != "btc") {
        warn(
            "Buy value in b(tc) with calculation of coin amount is only possible for coins to buy against "
            "btc");
        return;
      }
      coinamount = to_float(replace_all(amountword, "b", ""), "amount") / bid;
    } else {
      coinamount = to_float(amountword, "amount");
    }
    // Nothing that is no positive amount or price may reach the exchange (a
    // "$" value over a bid of 0 gives inf, "-1" a sale in disguise).
    if (!positive_or_warn(coinamount, Side::buy, "amount", shownamount, warn)) return;
    shownamount = pyfmt("{}", coinamount);
    line = __LINE__;
    const auto [coinprice, shownprice] = order_price(remoteargs, [&] { return bid; });
    if (!positive_or_warn(coinprice, Side::buy, "price", shownprice, warn)) return;
    place_manual(*this,
                 {Side::buy, buytype, coinpair, coinamount, coinprice,
                  buytype == "market" ? "" : remoteargs[3], shownamount, shownpair, shownpair},
                 line);
    line = __LINE__;
    refresh_after_order();
  } catch (const std::exception& e) {
    report_failure(e, pyfmt("- exception buying {}", strip_control(coinpair)), line);
    warn(pyfmt("Something went wrong buying {0} {1} (see log for details)!", shownamount, shownpair));
  }
}

void QZBot::remote_sell(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  auto warn = [&](const std::string& text) {
    qztelegram->telegram_msg(name_telegram + "  -  [WARN]\n" + text);
  };
  if (!order_words_ok(remoteargs, Side::sell, warn)) return;
  const std::string coinpair = to_upper(remoteargs[0]);
  const std::string& amountword = remoteargs[1];
  const std::string& selltype = remoteargs[2];
  const std::string shownpair = bot::shown_input(coinpair);
  const std::string coinonly = replace_all(replace_all(coinpair, "/USDT", ""), "/BTC", "");
  const std::string showncoin = bot::shown_input(coinonly);
  std::string shownamount = bot::shown_input(amountword);
  int line = __LINE__;
  try {
    line = __LINE__;
    const std::optional<Balances> read = balances_for_order(*this, warn);
    if (!read) return;
    const Balances& mybalances = *read;
    checkpairbalances(pairs, mybalances, papermode ? 1 : 0);
    line = __LINE__;
    const auto entry = mybalances.find(coinonly);
    if (entry == mybalances.end())
      throw ExchangeError("no balance of '" + strip_control(coinonly) + "' on the exchange");
    const double coinamount_free = entry->second.free;
    print(pyfmt("\nHaving {} {} for selling", coinamount_free, strip_control(coinonly)));
    line = __LINE__;
    double coinamount = 0.0;
    if (ends_with(amountword, "%")) {
      coinamount = to_float(replace_all(amountword, "%", ""), "amount") * coinamount_free / 100.0;
    } else {
      coinamount = to_float(amountword, "amount");
    }
    if (!positive_or_warn(coinamount, Side::sell, "amount", shownamount, warn)) return;
    shownamount = pyfmt("{}", coinamount);
    print(pyfmt("Tying to sell {} {}", coinamount, strip_control(coinonly)));
    line = __LINE__;
    const auto [coinprice, shownprice] =
        order_price(remoteargs, [&] { return exchange->getoneticker(coinpair).ask; });
    if (!positive_or_warn(coinprice, Side::sell, "price", shownprice, warn)) return;
    place_manual(
        *this,
        {Side::sell, selltype, coinpair, coinamount, coinprice, selltype == "market" ? "" : remoteargs[3],
         shownamount, shownpair, showncoin, kSoldMoreThanFree},
        line);
    line = __LINE__;
    refresh_after_order();
  } catch (const std::exception& e) {
    report_failure(e, pyfmt("- exception selling {}", strip_control(coinpair)), line);
    // A shortage is known by the client's error type, not by its wording.
    if (dynamic_cast<const InsufficientFunds*>(&e)) {
      warn(kSoldMoreThanFree);
    } else {
      warn(pyfmt("Something went wrong selling {0} {1} as {2} (see log for details)!", shownamount, showncoin,
                 shownpair));
    }
  }
}

void QZBot::remote_sellmarket(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  auto warn = [&](const std::string& text) {
    qztelegram->telegram_msg(name_telegram + "  -  [WARN]\n" + text);
  };
  auto log = logger("qzbot");
  print("\nGetting balances from exchange ...");
  // No coin is "not found" in balances that were never read.
  const std::optional<Balances> read = balances_for_order(*this, warn);
  if (!read) return;
  const Balances& mybalances = *read;
  for (const std::string& word : remoteargs) {
    const std::string upper = to_upper(word);
    std::string onecoinpair = upper;
    std::string coinonly;
    if (upper.find('/') == std::string::npos) {
      onecoinpair = upper == "BTC" ? "BTC/USDT" : upper + "/BTC";
      coinonly = upper;
    } else if (ends_with(upper, "/USDT")) {
      coinonly = replace_all(upper, "/USDT", "");
    } else if (ends_with(upper, "/BTC")) {
      coinonly = replace_all(upper, "/BTC", "");
    } else {
      coinonly = upper.substr(0, upper.find('/'));
    }
    const std::string shownpair = bot::shown_input(onecoinpair);
    const auto entry = mybalances.find(coinonly);
    if (entry == mybalances.end()) {
      const std::string text = pyfmt("Coin {0} {1} not found in balances from exchange - skipping coin",
                                     strip_control(coinonly), strip_control(onecoinpair));
      print(text);
      log->info("{}", text);
      warn(pyfmt("Coin {0} {1} not found in balances from exchange - skipping coin",
                 bot::shown_input(coinonly), shownpair));
      continue;
    }
    const double coinamount = entry->second.free;
    // A free amount that is no positive number has nothing to sell.
    if (!positive(coinamount)) {
      const std::string text = pyfmt("Balance of coin {0} is zero - skipping coin", strip_control(coinonly));
      print(text);
      log->info("{}", text);
      warn(pyfmt("Balance of coin {0} is zero - skipping coin", bot::shown_input(coinonly)));
      continue;
    }
    int line = __LINE__;
    try {
      line = __LINE__;
      const double coinprice = exchange->getoneticker(onecoinpair).bid;
      // No bid, no sale; the user is told, as for a coin without a balance
      // (a real exchange's ticker shows a bid of 0 for a book without bids).
      if (!positive(coinprice)) {
        const std::string why = pyfmt("has no price: the ticker's bid is {} - skipping coin", coinprice);
        const std::string text =
            pyfmt("Coin {0} {1} {2}", strip_control(coinonly), strip_control(onecoinpair), why);
        print(text);
        log->info("{}", text);
        warn(pyfmt("Coin {0} {1} {2}", bot::shown_input(coinonly), shownpair, why));
        continue;
      }
      print(pyfmt("\n- sending MARKET sell order for {0} {1} ...", coinamount, strip_control(onecoinpair)));
      log->info("selling {} {} via market order ...", coinamount, strip_control(onecoinpair));
      ManualOrder o;
      o.pair = onecoinpair;
      o.type = "market";
      o.side = Side::sell;
      o.amount = coinamount;
      o.price = coinprice;
      o.shownamount = pyfmt("{}", coinamount);
      o.shownpair = shownpair;
      o.outcome_name = shownpair;
      line = __LINE__;
      const std::optional<TrackedOrder> placed =
          send_chat_order(*this, o,
                          pyfmt("- exception selling {0} {1} as {2}", coinamount, strip_control(coinonly),
                                strip_control(onecoinpair)),
                          line);
      if (!placed) continue;
      qztelegram->telegram_msg(
          pyfmt("{0:s}  -  sending MARKET sell order for {1} {2} ...", name_telegram, coinamount, shownpair));
      // Judged by the exchange's record, as /sell judges it.
      reply_outcome(*this, *placed, "sold", o.shownamount, shownpair);
    } catch (const std::exception& e) {
      report_failure(e,
                     pyfmt("- exception selling {0} {1} as {2}", coinamount, strip_control(coinonly),
                           strip_control(onecoinpair)),
                     line);
    }
  }
  refresh_after_order();
}

}  // namespace qz
