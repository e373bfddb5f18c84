// Orders left open or whose answer was lost: the result lines of orders the
// exchange holds, and the look-ups of each later run until every such
// order's fate is known and reported once.
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace internal {

std::string order_line(const std::string& side, const std::string& pairname, const OrderFacts& f, double price) {
  if (f.status == "closed" && f.filled > 0.0) {
    const double value = f.cost > 0.0 ? f.cost : f.filled * price;
    const bool usdt = pairname.find("/USDT") != std::string::npos;
    const bool btc = !usdt && pairname.find("/BTC") != std::string::npos;
    const std::string amounts = pyfmt("{0:6.4f} of planned amount of {1:6.4f} {2:s}", f.filled, f.amount, pairname);
    std::string sum;
    if (btc) {
      sum = pyfmt("{0:9.7f} btc", value);
    } else if (usdt || side == "sell") {
      sum = pyfmt("${0:9.7f}", value);
    } else {
      sum = pyfmt("{0:9.7f}", value);
    }
    return pyfmt("<b>{0:s}</b> {1:s} for {2:s}, id {3:s}", side == "buy" ? "bought" : "sold", amounts, sum, f.id);
  }
  std::string state;
  if (f.status == "open") {
    state = "still open";
  } else if (f.status == "canceled") {
    state = "cancelled";
  } else if (f.status.empty()) {
    state = "in an unknown state";
  } else {
    state = strip_control(f.status);
  }
  return pyfmt("{0:s} order for {1:s}: {2:6.4f} of {3:6.4f} filled, order {4:s}, id {5:s}", side, pairname, f.filled,
               f.amount, state, f.id);
}

std::string unknown_line(const std::string& side, const std::string& pairname, const std::string& id) {
  return pyfmt("{0:s} order for {1:s} sent, result unknown, id {2:s}", side, pairname, id);
}

}  // namespace internal

std::vector<std::string> QZExchange::followup_orders() {
  std::vector<std::string> lines;
  if (papermode_ || tracked_.empty()) return lines;
  auto log = logger("qzexchange");
  std::vector<TrackedOrder> still;
  for (TrackedOrder& t : tracked_) {
    OrderRecord record;
    try {
      record = t.id.empty() ? myexchange_->fetch_order_by_client_id(t.client_id, t.pairname)
                            : myexchange_->fetch_order(t.id, t.pairname);
    } catch (const OrderNotFound&) {
      if (t.id.empty()) {
        // A run later the exchange would long list an order it had taken.
        lines.push_back(pyfmt("{0:s} order for {1:s} not taken by the exchange, id {2:s}", t.side, t.pairname,
                              t.client_id));
        log->info(lines.back());
        continue;
      }
      log->error(pyfmt("looking up the {} order {} for {}: the exchange does not know it", t.side, t.id, t.pairname));
      still.push_back(t);
      continue;
    } catch (...) {
      // Asked again at the next run.
      const internal::Failure f = internal::current_failure();
      log->warn(pyfmt("looking up the {} order {} for {}: {}", t.side, t.id.empty() ? t.client_id : t.id, t.pairname,
                      f.text()));
      still.push_back(t);
      continue;
    }
    const internal::RecordFacts read = internal::read_order_record(record);
    if (read.error) {
      // A record that cannot be read tells nothing of the order's fate: it is
      // asked for again at the next run.
      internal::Failure f;
      try {
        std::rethrow_exception(read.error);
      } catch (...) {
        f = internal::current_failure();
      }
      log->warn(pyfmt("reading the {} order {} for {}: {}", t.side, t.id.empty() ? t.client_id : t.id, t.pairname,
                      f.text()));
      still.push_back(t);
      continue;
    }
    const bool was_unknown = t.id.empty();
    if (read.id && !read.id->empty()) t.id = *read.id;
    internal::OrderFacts facts{read.status.value_or(""), read.filled.value_or(0.0),
                               read.amount.value_or(0.0) > 0.0 ? *read.amount : t.amount, read.cost.value_or(0.0),
                               t.id.empty() ? t.client_id : t.id};
    if (facts.status == "open") {
      // Said once when the lost answer's order turns up; otherwise silent
      // until the order ends.
      if (was_unknown) lines.push_back(internal::order_line(t.side, t.pairname, facts, t.price));
      still.push_back(t);
      continue;
    }
    lines.push_back(internal::order_line(t.side, t.pairname, facts, t.price));
    log->info(lines.back());
  }
  tracked_ = std::move(still);
  if (results_on_console_)
    for (const std::string& line : lines) print("- " + line);
  return lines;
}

}  // namespace qz
