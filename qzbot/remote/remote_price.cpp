// /price: the current ask and bid of one pair.
#include <cmath>
#include <string>
#include <vector>

#include "qzbot/internal/reply.h"
#include "qzbot/qzbot.h"
#include "qzexchange/client/errors.h"
#include "qzhelper/console.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// The pointer form of dynamic_cast gives null for other types instead of throwing, so an exception
// from elsewhere, such as a std::runtime_error, falls through to the plain word.
const char* error_kind(const std::exception& e) {
  if (const auto* ex = dynamic_cast<const ExchangeError*>(&e)) return ex->kind();
  return "Exception";
}

}  // namespace

// Reads just the first argument: {"eth/btc", "ltc/btc"} prices ETH/BTC. With no argument the pair
// is an empty string, which still goes to the exchange like a typed one.
void QZBot::remote_price(const std::vector<std::string>& remoteargs) {
  const std::string name_telegram = bot::display_name(config);
  const std::string coinpair = to_upper(remoteargs.empty() ? std::string() : remoteargs[0]);
  // Two forms of the pair live side by side: coinpair is what the exchange is asked for, shownpair
  // is what goes into chat text, where "<B>/BTC" must read "&lt;B&gt;/BTC" to stay valid HTML.
  const std::string shownpair = bot::shown_input(coinpair);
  try {
    const Ticker ticker = exchange->getoneticker(coinpair);
    const double coinprice_ask = ticker.ask;
    const double coinprice_bid = ticker.bid;
    // A price the exchange did not give is no price to show.
    if (!std::isfinite(coinprice_ask) || !std::isfinite(coinprice_bid) || coinprice_ask <= 0 ||
        coinprice_bid <= 0) {
      // Caught a few lines below, so a pair without prices gets the same chat warning as one the
      // exchange does not know.
      throw BadResponse("the ticker of " + coinpair + " holds no ask or bid price");
    }
    std::string s_message = pyfmt("\nCoin price for '{}':\n", shownpair);
    // Dollar markets show six decimals, 6543.21 as $6543.210000; the others need eight for their
    // small prices, 0.0346 as 0.03460000.
    if (ends_with(coinpair, "/USDT")) {
      s_message += pyfmt("\n<code>- ask: ${0:f}</code>", coinprice_ask);
      s_message += pyfmt("\n<code>- bid: ${0:f}</code>", coinprice_bid);
    } else {
      // For ETH/BTC the slash is at 3 and the rest from 4 on gives "btc". A pair without a slash
      // is shown whole as its own market.
      const std::size_t slash = coinpair.find('/');
      const std::string marketcoin =
          bot::shown_input(to_lower(slash == std::string::npos ? coinpair : coinpair.substr(slash + 1)));
      s_message += pyfmt("\n<code>- ask: {0:10.8f} {1:s}</code>", coinprice_ask, marketcoin);
      s_message += pyfmt("\n<code>- bid: {0:10.8f} {1:s}</code>", coinprice_bid, marketcoin);
    }
    bot::send_reply(*qztelegram, name_telegram + "  -  [INFO]\n", s_message);
  } catch (const std::exception& e) {
    // The chat hears first and in general words; the exception's kind and text go to the console,
    // and its kind to the log.
    qztelegram->telegram_msg(
        pyfmt("{0:s}  -  [WARN]\n{1:s}", name_telegram,
              pyfmt("\nError getting price for '{}' - typing error?\nOr non existing coin pair on exchange?",
                    shownpair)));
    const std::string logged_pair = strip_control(coinpair);
    auto log = logger("qzbot");
    log->warn("got exception asking for price of '{}", logged_pair);
    log->warn("{}", error_kind(e));
    print(pyfmt("\nGot exception asking for price of '{}", logged_pair));
    print(failure_heading(error_kind(e)));
    print(strip_control(e.what()));
    print("\n");
  }
}

}  // namespace qz
