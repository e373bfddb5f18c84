// The open orders of a pair or a market coin for the chat, with why the list
// could not be read, so that a failed read is never shown as an account
// without open orders.
#include <algorithm>
#include <utility>

#include "qzexchange/internal/failure.h"
#include "qzexchange/order/record_facts.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// Why the read failed, as the console, the log and the chat get it; call
// only in a catch block.
std::string failure_text(const std::string& what) {
  const internal::Failure f = internal::current_failure();
  const std::string line = "couldn't fetch open orders for " + strip_control(what) + " from exchange";
  print("\nERROR - " + line);
  print(f.text());
  logger("qzexchange")->error("{} - {}", line, f.text());
  return f.text();
}

}  // namespace

OpenOrderListing QZExchange::list_open_orders(const std::string& mypair_in) {
  OpenOrderListing out;
  const std::string mypair = to_upper(mypair_in);
  try {
    out.orders = mypair.find('/') != std::string::npos ? myexchange_->fetch_open_orders(mypair)
                                                       : open_orders_of_markets(mypair);
  } catch (...) {
    out.orders.clear();
    out.failure = failure_text(mypair);
  }
  return out;
}

std::vector<OrderRecord> QZExchange::open_orders_of_markets(const std::string& text) {
  // One listing of the account (both exchanges offer it) in place of one
  // request a market: every market of a coin under the rate limit would keep
  // the bot's loop, and its stop-loss, waiting for minutes.
  const Markets& markets = myexchange_->markets().empty() ? getmarkets() : myexchange_->markets();
  // Each kept with its rank: in the markets' order, as a walk over the
  // markets would list them.
  std::vector<std::pair<std::size_t, OrderRecord>> ranked;
  for (OrderRecord& r : myexchange_->fetch_all_open_orders()) {
    const std::string symbol = record_facts(r).symbol;
    if (symbol.find(text) == std::string::npos) continue;
    const auto it = markets.find(symbol);
    const std::size_t rank =
        it == markets.end() ? markets.size() : static_cast<std::size_t>(it - markets.begin());
    ranked.emplace_back(rank, std::move(r));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OrderRecord> orders;
  orders.reserve(ranked.size());
  for (auto& entry : ranked) orders.push_back(std::move(entry.second));
  return orders;
}

}  // namespace qz
