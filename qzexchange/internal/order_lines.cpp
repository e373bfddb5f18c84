// The result lines of orders, the same for an order just placed, one
// followed up at a later run, and one taken back before a stop-loss sale.
#include "qzexchange/internal/order_lines.h"

#include <cmath>
#include <cstdint>

#include "qzhelper/console.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace internal {

std::string order_line(const TrackedOrder& f, const std::string& quote, double price) {
  const std::string side = side_text(f.side);
  const std::string& pairname = f.pairname;
  if (f.state == OrderState::filled && f.filled > 0.0) {
    // Without the cost (the exchange did not tell it) the order's price
    // stands in, and the line says so.
    const bool cost_known = f.cost > 0.0;
    const double value = cost_known ? f.cost : f.filled * price;
    const bool usdt = quote == "USDT";
    const bool btc = quote == "BTC";
    const std::string amounts =
        pyfmt("{0:6.4f} of planned amount of {1:6.4f} {2:s}", f.filled, f.amount, pairname);
    std::string sum;
    if (btc) {
      sum = pyfmt("{0:9.7f} btc", value);
    } else if (usdt || f.side == Side::sell) {
      sum = pyfmt("${0:9.7f}", value);
    } else {
      sum = pyfmt("{0:9.7f}", value);
    }
    if (!cost_known) sum += " (at the order's price: the exchange did not tell the cost)";
    return pyfmt("<b>{0:s}</b> {1:s} for {2:s}, id {3:s}", f.side == Side::buy ? "bought" : "sold", amounts,
                 sum, f.shown_id());
  }
  std::string state;
  switch (f.state) {
    case OrderState::open:
    case OrderState::partly_filled:
      state = "still open";
      break;
    case OrderState::cancelled:
      state = "cancelled";
      break;
    case OrderState::filled:
    case OrderState::expired:
    case OrderState::not_taken:
      state = status_word(f.state);
      break;
    default:
      state = "in an unknown state";
  }
  return pyfmt("{0:s} order for {1:s}: {2:6.4f} of {3:6.4f} filled, order {4:s}, id {5:s}", side, pairname,
               f.filled, f.amount, state, f.shown_id());
}

std::string whole_seconds(double seconds) {
  return std::to_string(static_cast<std::int64_t>(std::ceil(seconds)));
}

std::string unknown_line(const std::string& side, const std::string& pairname, const std::string& id) {
  return pyfmt("{0:s} order for {1:s} sent, result unknown, id {2:s}", side, pairname, id);
}

std::string not_done_line(const std::string& type, const std::string& pairname, bool book_short,
                          bool spread_too_big, bool unknown) {
  if (book_short) return pyfmt("{0:s} order for {1:s} cancelled - order book too thin", type, pairname);
  if (spread_too_big) return pyfmt("{0:s} order for {1:s} cancelled - spread too big", type, pairname);
  if (unknown) return pyfmt("{0:s} order for {1:s} sent, result unknown", type, pairname);
  return pyfmt("{0:s} order for {1:s} didn't work", type, pairname);
}

std::string refused_line(const std::string& side, const std::string& pairname, const std::string& words) {
  return pyfmt("{0:s} order for {1:s} didn't work - the exchange refused it ({2:s})", side, pairname, words);
}

void warn_not_placed(const std::string& reason, const std::string& side, const std::string& pairname) {
  print("Warn - " + reason + " for " + side + " " + pairname);
  logger("qzexchange")->warn(reason + " for " + side + " " + pairname);
}

}  // namespace internal

}  // namespace qz
