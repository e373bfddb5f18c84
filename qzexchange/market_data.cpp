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

const Markets& QZExchange::getmarkets() { return myexchange_->load_markets(); }

Tickers QZExchange::gettickers() { return myexchange_->fetch_tickers(); }

Ticker QZExchange::getoneticker(const std::string& pairname) { return myexchange_->fetch_ticker(pairname); }

std::vector<std::string> QZExchange::getpairs() {
  std::vector<std::string> pairs;
  for (const auto& [symbol, market] : myexchange_->markets()) pairs.push_back(symbol);
  print(pyfmt("-found {} pairs on exchange for all markets", pairs.size()));
  return pairs;
}

}  // namespace qz
