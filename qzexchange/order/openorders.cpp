// Open orders, one order's look-up and cancelling, for the bot's commands;
// a cancel of an order the journal holds goes through the journal.
#include "qzexchange/internal/failure.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// The six-step report of a failure: console then log.
void report(const std::string& sentence, const internal::Failure& f) {
  print("\nERROR - " + sentence);
  internal::print_failure(f);
  auto log = logger("qzexchange");
  log->error(sentence + " - " + f.text());
  log->error(f.kind + " - " + f.text());
  log->error(f.message + " - " + f.text());
}

// The same for the failure being handled; call only in a catch block.
void report(const std::string& sentence) { report(sentence, internal::current_failure()); }

// The time on the account's clock (the bot's environment's, as every time
// the bot reads).
std::string now_text(const Clock& clock) {
  return format_localtime(static_cast<std::int64_t>(clock.now()), "%Y%m%d_%H:%M:%S");
}

}  // namespace

std::vector<OrderRecord> QZExchange::fetchOpenOrders(const std::string& mypair_in) {
  if (dbg_module_ >= 2) print(pyfmt("\nDBG  fetchOpenOrders: startup at {}", now_text(clock())));
  std::vector<OrderRecord> resultlist;
  const std::string mypair = to_upper(mypair_in);
  try {
    if (mypair.find('/') != std::string::npos) {
      for (OrderRecord& r : myexchange_->fetch_open_orders(mypair)) resultlist.push_back(std::move(r));
    } else {
      resultlist = open_orders_of_markets(mypair);
    }
  } catch (...) {
    report(pyfmt("couldn't fetch open orders for {} from exchange", strip_control(mypair)));
  }
  if (dbg_module_ >= 2) print(pyfmt("\nDBG  fetchOpenOrders: finshed at {}\n", now_text(clock())));
  return resultlist;
}

std::optional<OrderRecord> QZExchange::cancelOrder(const std::string& orderid, const std::string& mypair) {
  std::optional<OrderRecord> result;
  try {
    result = mypair.empty() ? myexchange_->cancel_order(orderid) : myexchange_->cancel_order(orderid, mypair);
  } catch (...) {
    report(pyfmt("couldn't cancel order for {} on exchange", strip_control(mypair)));
    result.reset();
  }
  return result;
}

QZExchange::ChatCancel QZExchange::cancel_by_chat(const std::string& orderid, const std::string& pairname) {
  ChatCancel out;
  const TrackedOrder* known = journal_.find(pairname, orderid, "");
  if (!known || known->id != orderid) {
    out.answer = cancelOrder(orderid, pairname);
    return out;
  }
  out.key = known->key;
  const CancelOutcome c = cancel_followed(out.key);
  out.answer = c.answer;
  if (!c.answer) {
    report(pyfmt("couldn't cancel order for {} on exchange", strip_control(pairname)),
           {c.failure_kind, c.failure_message});
  }
  return out;
}

std::optional<OrderRecord> QZExchange::fetchOneOrder(const std::string& orderid) {
  std::optional<OrderRecord> result;
  try {
    result = myexchange_->fetch_order(orderid);
  } catch (...) {
    report(pyfmt("couldn't fetch order for {} from exchange", strip_control(orderid)));
    result.reset();
  }
  return result;
}

}  // namespace qz
