// Balances, markets, tickers and the pair list: thin reads through the client.
#include "qzexchange/internal/failure.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzhelper/with_tries.h"

namespace qz {

Balances QZExchange::getbalances() { return read_balances(nullptr).value_or(Balances{}); }

std::optional<Balances> QZExchange::try_getbalances(std::string* error) { return read_balances(error); }

std::optional<Balances> QZExchange::read_balances(std::string* error) {
  try {
    Balances read = myexchange_->fetch_balance();
    last_balances_ = read;
    return read;
  } catch (...) {
    const internal::Failure f = internal::current_failure();
    print("\nERROR - got exception fetching balances from exchange");
    internal::print_failure(f);
    auto log = logger("qzexchange");
    log->error("got exception fetching balances from exchange - " + f.text());
    log->error(f.kind + " - " + f.text());
    log->error(f.message + " - " + f.text());
    balance_error_ = html_escape(f.text());
    if (error) *error = f.text();
    return std::nullopt;
  }
}

std::optional<Balances> QZExchange::getbalances_with_tries(const std::string& who, std::string* last_error) {
  return with_tries(
      balance_tries, 15, sleeper(), [&](int) { return read_balances(last_error); },
      [&](int) {
        print(pyfmt("WARN - {}: couldn't get exchange balances", who));
        logger("qzexchange")->warn("{}: couldn't get exchange balances", who);
      });
}

std::optional<double> QZExchange::exchange_wait_until() const {
  return myexchange_ ? myexchange_->rate_wait_until() : std::nullopt;
}

const Markets& QZExchange::getmarkets() {
  const Markets& markets = myexchange_->load_markets();
  settle_closed_markets();
  return markets;
}

bool QZExchange::read_markets() {
  try {
    getmarkets();
    markets_read_at_ = clock().monotonic();
    return true;
  } catch (const std::exception&) {
    // A stop (no std::exception) passes; any failure of the read keeps
    // what was read before: a market listed closed stays closed.
    const std::string text = pyfmt("the markets were not read ({}) - their status stays as read before",
                                   internal::current_failure().text());
    print("Warn - " + text);
    logger("qzexchange")->warn(text);
    return false;
  }
}

void QZExchange::note_market_closed(const std::string& pairname, const std::string& words) {
  read_markets();
  const auto listed = myexchange_->markets().find(pairname);
  ClosedMarket& closed = closed_markets_[pairname];
  closed.words = words;
  closed.since = clock().monotonic();
  closed.listed_closed = listed != myexchange_->markets().end() && !listed->second.active;
  const std::string text = pyfmt(
      "the exchange refused an order on {} as not trading ({}) - no order goes "
      "into {} until the markets list it as trading again",
      strip_control(pairname), strip_control(words), strip_control(pairname));
  print("Warn - " + text);
  logger("qzexchange")->warn(text);
}

void QZExchange::settle_closed_markets() {
  const Markets& markets = myexchange_->markets();
  for (auto it = closed_markets_.begin(); it != closed_markets_.end();) {
    const auto listed = markets.find(it->first);
    const bool trading = listed != markets.end() && listed->second.active;
    if (!trading) {
      if (listed != markets.end()) it->second.listed_closed = true;
      ++it;
    } else if (it->second.listed_closed || clock().monotonic() - it->second.since >= kClosedMarketHold) {
      it = closed_markets_.erase(it);
    } else {
      ++it;
    }
  }
}

Tickers QZExchange::gettickers() { return myexchange_->fetch_tickers(); }

Ticker QZExchange::getoneticker(const std::string& pairname) { return myexchange_->fetch_ticker(pairname); }

std::vector<std::string> QZExchange::getpairs() {
  std::vector<std::string> pairs;
  for (const auto& [symbol, market] : myexchange_->markets()) pairs.push_back(symbol);
  print(pyfmt("-found {} pairs on exchange for all markets", pairs.size()));
  return pairs;
}

}  // namespace qz
