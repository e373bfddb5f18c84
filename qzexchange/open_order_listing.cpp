// The open orders of a pair or a market coin for the chat, with the pairs
// whose list could not be read named, so that a failed read is never shown
// as an account without open orders.
#include "qzexchange/internal/failure.h"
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
  auto read = [&](const std::string& symbol) {
    try {
      for (OrderRecord& r : myexchange_->fetch_open_orders(symbol)) out.orders.push_back(std::move(r));
      ++out.read;
    } catch (...) {
      out.unread.emplace_back(symbol, failure_text(symbol));
    }
  };
  if (mypair.find('/') != std::string::npos) {
    read(mypair);
    return out;
  }
  Markets allpairs;
  try {
    // A copy: the markets may be reloaded while they are walked.
    allpairs = getmarkets();
  } catch (...) {
    out.unread.emplace_back(mypair, failure_text(mypair));
    return out;
  }
  for (const auto& [symbol, market] : allpairs) {
    if (symbol.find(mypair) != std::string::npos) read(symbol);
  }
  return out;
}

}  // namespace qz
