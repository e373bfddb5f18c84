// /balance: the account's coins with their amounts and USDT values, read
// afresh from the exchange.
#include <optional>
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/internal/settings.h"
#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

// Brings the booked balances up to date first, then makes one pass over coinbalances that prints a
// console line for each coin and collects the chat rows, and ends with the totals. The chat text
// gathers in s_equity and goes out once at the end, so the early return on a failed read leaves no
// half account in the chat.
void QZBot::remote_balance(const std::vector<std::string>& remoteargs) {
  const double dustlimit = to_float(bot::setting(config, "common", "dustlimit_usdt"), "dustlimit_usdt");
  const std::string name_telegram = bot::display_name(config);
  std::string showmode = "total";
  // Just these two words, in exactly this spelling, change the mode; no argument or another word
  // keeps total.
  if (!remoteargs.empty() && (remoteargs[0] == "free" || remoteargs[0] == "locked")) showmode = remoteargs[0];
  // Real mode reconciles with the exchange (balances that cannot be read are
  // said so, never shown as an empty account); the paper account keeps its
  // booked amounts and is valued afresh.
  if (papermode == 0) {
    std::string why;
    const std::optional<Balances> read = exchange->try_getbalances(&why);
    if (!read) {
      qztelegram->telegram_msg(name_telegram + "  -  [WARN]\n" + bot::read_failed_text("The balances", why));
      return;
    }
    checkpairbalances(pairs, *read, papermode);
  } else {
    refresh_balances();
  }
  print(pyfmt("\nCurrent Coins (<i>{}</i> amounts):", showmode));
  std::string s_equity = pyfmt("\n<pre>Current coins ({} amounts)</pre>\n", showmode);
  double account_bal = 0.0;
  int no_of_coins = 0;
  for (const auto& [coin, cb] : coinbalances) {
    const double coinamount_total = cb.entry.total;
    const double coinamount_free = cb.entry.free;
    const double coinamount_locked = coinamount_total - coinamount_free;
    std::string symbol_amount = " ";
    if (coinamount_total > 0) {
      // With 2 LTC of which 1 is free, 1 is locked and the mark is l; with nothing free, locked
      // equals total and the mark is L. The blank keeps the columns aligned when nothing is
      // locked.
      if (coinamount_total == coinamount_locked) {
        symbol_amount = "L";
      } else if (coinamount_locked > 0) {
        symbol_amount = "l";
      }
    }
    // The braced amount text goes in as an argument, since its braces would be read as fields in
    // the format string.
    print(pyfmt("{0:>10s}: price_btc {1:f}, price_usdt ${2:.2f}, amount {3}", strip_control(coin),
                cb.price_btc, cb.price_usdt,
                "{'free': " + pyfmt("{}", cb.entry.free) + ", 'used': " + pyfmt("{}", cb.entry.used) +
                    ", 'total': " + pyfmt("{}", cb.entry.total) + "}"));
    account_bal += coinamount_free * cb.price_usdt;
    // The limit is held against the whole holding in every mode, so a small free part of a large
    // holding still gets its row.
    if (coinamount_total * cb.price_usdt < dustlimit) continue;
    const double coinamount2show = showmode == "free"     ? coinamount_free
                                   : showmode == "locked" ? coinamount_locked
                                                          : coinamount_total;
    // Written as a negation so that NaN is skipped along with zero and negative amounts.
    if (!(coinamount2show > 0)) continue;
    const std::string s_coinprice = pyfmt("${0:.2f}", coinamount2show * cb.price_usdt);
    s_equity += pyfmt("\n<pre>{0:12.4f}{1} {2:>6s}  ({3:s})</pre>", coinamount2show, symbol_amount,
                      html_escape(coin), s_coinprice);
    ++no_of_coins;
  }
  // Counts the rows shown, not the coins held, so this text also appears when each holding is
  // below the dust limit.
  if (no_of_coins == 0) {
    s_equity += pyfmt("\n<pre>    (No entries found with {} amount above zero)</pre>", showmode);
    print(pyfmt("\n(No entries found with {} amount above zero)", showmode));
  }
  print(pyfmt("Account balance: ${0:.2f} (locked or dust: ${1:.2f})", balance_total,
              balance_total - account_bal));
  s_equity += pyfmt("\n\n<pre>Account balance: ${0:.2f}</pre>\n<pre>(locked or dust: ${1:.2f})</pre>",
                    balance_total, balance_total - account_bal);
  s_equity += "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
  if (!coins_without_ticker.empty()) {
    s_equity +=
        pyfmt("\n\n<pre>(Couldn't get ticker prices for {})</pre>", html_escape(coins_without_ticker));
  }
  bot::send_reply(*qztelegram, name_telegram + "  -   [MONEY]\n", s_equity);
}

}  // namespace qz
