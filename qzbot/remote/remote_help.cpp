// /help: the overview of the chat commands, or the detailed text of a topic.
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Sent as HTML, so the angle brackets of placeholders are written as entities; a bare <number>
// would be read as a tag. A new topic needs a text of its own, a branch in help_text and its lines
// here, and OverviewIsSentWhole compares this text byte for byte.
const char* const kOverview =
    "\nRemote Control Commands are:\n"
    "\n"
    "Topic 'misc'\n"
    "  /hello\n"
    "  /help [topic]\n"
    "    (Topics: misc, status, balance, stoploss, trading1, trading2)\n"
    "  /status [topic]\n"
    "    (Topics: balance, exchange, strategy, stoploss)\n"
    "  /info [topic]\n"
    "    (Topics: trend, prices, bestpairs)\n"
    "  /showlog\n"
    "  /shutdown\n"
    "  /restart\n"
    "\n"
    "Topic 'balance'\n"
    "  /balance\n"
    "  /balance free\n"
    "  /balance locked\n"
    "\n"
    "Topic 'stoploss'\n"
    "  /stoploss no\n"
    "  /stoploss yes\n"
    "  /stoploss yes &lt;number&gt;\n"
    "  /stoploss yes &lt;number&gt;%\n"
    "\n"
    "Topic 'trading1'\n"
    "  /price &lt;coinpair&gt;\n"
    "  /buy &lt;coinpair&gt; &lt;amount&gt; market\n"
    "  /buy &lt;coinpair&gt; &lt;amount&gt; limit &lt;price&gt;\n"
    "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] market\n"
    "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] limit &lt;price&gt;\n"
    "  /sellmarket &lt;coin1&gt; [&lt;coin2&gt;] ...\n"
    "\n"
    "Topic 'trading2'\n"
    "  /history balance [&lt;no&gt;d]\n"
    "  /orders &lt;market&gt;\n"
    "  /orders &lt;coinpar&gt;\n"
    "  /delorder &lt;orderid&gt; &lt;pairname&gt;\n"
    "  /dontbuy &lt;duration&gt;\n"
    "  /dontbuy off\n"
    "  /dontsell &lt;duration&gt;\n"
    "  /dontsell off\n";

// Unlike the placeholders, the <i> tags here are real markup: they show which letters of a status
// topic are enough, and the sentence about italics makes no sense without them. The 32 log lines
// and the exit codes 0 and 99 are plain words in this text, tied by nothing here to the commands,
// so a change there has to be repeated here by hand.
const char* const kMisc =
    "\nRemote Control Commands for 'misc' are:\n"
    "\n"
    "/hello\n"
    "    check remote interface (like a ping)\n"
    "\n"
    "/help [topic]\n"
    "    get a detailled help for all commands of the topic\n"
    "    (Topics: misc, status, balance, stoploss, sell, buy)\n"
    "\n"
    "  /status\n"
    "    sends the complete status message\n"
    "  /status [topic]\n"
    "    Topics: <i>bal</i>ance, <i>exch</i>ange, <i>strat</i>egy, <i>stopl</i>oss\n"
    "    Shows only the corresponding part of the complete status\n"
    "    You need only to type the letters in <i>italics</i>\n"
    "\n"
    "/info [topic]\n"
    "    get the info message for the topic\n"
    "  (Topics: trend, prices, bestpairs)\n"
    "\n"
    "/showlog\n"
    "    shows the last 32 lines of the bot log file\n"
    "\n"
    "/shutdown\n"
    "    sends a shutdown command to the bot with exit code 0\n"
    "    (if you use pm2 or a script to start QZBot, make sure\n"
    "    that it DOESN'T restart the bot after exit code 0!)\n"
    "\n"
    "/restart\n"
    "    sends a shutdown command to the bot with exit code 99\n"
    "    (if you use pm2 or a script to start QZBot, make sure\n"
    "    that it RESTARTS the bot after exit code 99!)\n"
    "\n";

// The three forms are the three modes of remote_balance. With 2 LTC of which 1 is locked, the
// first shows 2 and the other two show 1 each.
const char* const kBalance =
    "\nRemote Control Commands for 'balance' are:\n"
    "\n"
    "  /balance\n"
    "    returns the total balance of each coin\n"
    "  /balance free\n"
    "    returns the unlocked balance of each coin only\n"
    "  /balance locked\n"
    "    returns the locked balance of each coin only\n"
    "\n";

// The percent sign alone decides the unit the text promises: "yes 3" stands for 3 atr, "yes 3%"
// for 3 percent. It needs no escaping, neither for HTML nor for pyfmt, whose fields are marked by
// braces.
const char* const kStoploss =
    "\nRemote Control Commands for 'stoploss' are:\n"
    "\n"
    "All changes made by Telegram commands are temporary and <b>will be lost on next bot restart!</b>\n"
    "\n"
    "/stoploss no\n"
    "    Switch off usage of stop loss\n"
    "/stoploss yes\n"
    "    Allows the usage of stop loss\n"
    "/stoploss yes &lt;number&gt;\n"
    "    Allows the usage of stop loss\n"
    "    Sets sl_loss to &lt;number&gt; atr\n"
    "/stoploss yes &lt;number&gt;%\n"
    "    Allows the usage of stop loss\n"
    "    Sets sl_loss to &lt;number&gt; percent\n"
    "\n";

// The optional [%] stands at the sell forms only; a buy amount is described as a number of coins.
// The defaults described for /sellmarket turn a plain ltc into ltc/btc and a plain btc into
// btc/usdt. TopicTextsBeginAndEndAsWritten checks the beginning, the limit buy lines and the end
// of this text, so edits there must be made in the test too.
const char* const kTrading1 =
    "\nRemote Control Commands for 'trading1' are:\n"
    "\n"
    "WARNING: There are no seatbelts here - make sure you know what you're doing!\n"
    "\n"
    "/price &lt;coinpair&gt;\n"
    "    show ask and bid price of coinpair\n"
    "\n"
    "/buy &lt;coinpair&gt; &lt;amount&gt; market\n"
    "    Buys the given coin via market order\n"
    "    &lt;amount&gt; is the number of coins to buy\n"
    "    (Warning: Buying without limit may be dangerous.)\n"
    "/buy &lt;coinpair&gt; &lt;amount&gt; limit &lt;price&gt;\n"
    "    Buys the given coin via limit order\n"
    "    &lt;amount&gt; is the number of coins to buy\n"
    "    &lt;price&gt; is the price for buying the coin\n"
    "    If the current coin price is higher than your price\n"
    "    a pending order is created\n"
    "\n"
    "/sell &lt;coinpair&gt; &lt;amount&gt;[%] market\n"
    "    Sells the given coin via market order\n"
    "    &lt;amount&gt; isthe number of coins to sell\n"
    "    You can use a percentage number like 50%\n"
    "    (Warning: Selling without limit may be dangerous.)\n"
    "/sell &lt;coinpair&gt; &lt;amount&gt;[%] limit &lt;price&gt;\n"
    "    Sells the given coin via limit order\n"
    "    &lt;amount&gt; is the number of coins to sell\n"
    "    You can use a percentage number like 50%\n"
    "    &lt;price&gt; is the price to sell the coin\n"
    "    If the current coin price is lower than your price\n"
    "    a pending order is created\n"
    "/sellmarket &lt;coin1&gt; [&lt;coin2&gt;] ...\n"
    "    Sells the given coin(s) via market order\n"
    "    (Shortcut for a bunch of /sell &lt;coin&gt; market commands,\n"
    "     usefull for panic sells)\n"
    "    You can use a pure coin name or coin/btc or coin/usdt\n"
    "    (Make sure that your combination exists!)\n"
    "    For a pure coin the combination coin/btc is assumed,\n"
    "    for btc the combination btc/usdt is assumed\n"
    "    (Warning: Selling without limit may be dangerous!)\n"
    "\n";

// The periods differ by command: /history counts days with a d, /dontbuy and /dontsell count hours
// with an h. The short form bal works because remote_history looks only at the first three letters
// of its first word. The double space after /dontbuy is part of what the test compares.
const char* const kTrading2 =
    "\nRemote Control Commands for 'trading2' are:\n"
    "\n"
    "WARNING: There are no seatbelts here - make sure you know what you're doing!\n"
    "\n"
    "/history balance\n"
    "    shows the balance of the last 24 candles and its change\n"
    "    (you can shorten 'balance' to 'bal')\n"
    "/history balance &lt;no&gt;d\n"
    "    shows the balance of the last &lt;no&gt; days and its change\n"
    "    (you can shorten 'balance' to 'bal')\n"
    "\n"
    "/orders &lt;market&gt;\n"
    "    get all open orders for given market coin,\n"
    "    e.g. /order btc or /order usdt\n"
    "/orders &lt;coinpar&gt;\n"
    "    get all open orders for given coin pair,\n"
    "    e.g. /orders ltc/usdt\n"
    "/delorder &lt;orderid&gt; &lt;pairname&gt;\n"
    "    cancel open order with given order id for given coin pair,\n"
    "    e.g. /order 206666220 ltc/usdt\n"
    "\n"
    "/dontbuy  &lt;duration&gt;\n"
    "    disable buying for the given duration\n"
    "    &lt;duration&gt; is the number of hours followed by 'h'\n"
    "    e.g. <i>/dontbuy 1h</i> or <i>/dontbuy 12h</i>\n"
    "/dontbuy off\n"
    "    buying is allowed again\n"
    "/dontsell &lt;duration&gt;\n"
    "    disable selling for the given duration\n"
    "    &lt;duration&gt; is the number of hours followed by 'h'\n"
    "    e.g. <i>/dontsell 1h</i> or <i>/dontsell 12h</i>\n"
    "/dontsell off\n"
    "    selling is allowed again\n"
    "\n";

// Compares whole words in lower case, so the caller has to lower the topic first, and a shortened
// name such as bal finds nothing. No topic at all gives the overview.
std::string help_text(const std::string& topic) {
  if (topic.empty()) return kOverview;
  if (topic == "misc") return kMisc;
  if (topic == "balance") return kBalance;
  if (topic == "stoploss") return kStoploss;
  if (topic == "trading1") return kTrading1;
  if (topic == "trading2") return kTrading2;
  // The empty string means an unknown topic to remote_help, so no topic's text may itself be
  // empty.
  return {};
}

}  // namespace

// Looks up the first word and ignores the rest. Even the longest help text stays well below
// Telegram's limit of 4096 characters, so each answer goes out directly as one message instead of
// through bot::send_reply.
void QZBot::remote_help(const std::vector<std::string>& remoteargs) {
  // Should display_name return by value, binding to a const reference keeps that temporary alive
  // until the method ends.
  const std::string& name_telegram = bot::display_name(config);
  // The check for an empty list comes first because remoteargs[0] must not be touched then; the
  // empty word it yields selects the overview.
  const std::string helparg = remoteargs.empty() ? std::string() : to_lower(remoteargs[0]);
  const std::string s_message = help_text(helparg);
  if (!s_message.empty()) {
    // The help text is passed as an argument and not as the format, so nothing inside it is taken
    // for a field.
    qztelegram->telegram_msg(pyfmt("{0:s}  -   [INFO]\n{1:s}", name_telegram, s_message));
  } else {
    // The word comes from the chat and goes back into an HTML message, so it passes through
    // bot::shown_input: "<B>&" is lowered above and then appears as &lt;b&gt;&amp;.
    qztelegram->telegram_msg(pyfmt("{0:s}  -   [WARN]\n{1:s}", name_telegram,
                                   pyfmt("Unknown topic '{}'", bot::shown_input(helparg))));
  }
}

}  // namespace qz
