// An order placed by hand from the chat, read from the exchange's own record
// of it: what the reply to the user says comes from that record.
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

TrackedOrder QZExchange::place_manual_order(const std::string& pairname, const std::string& type,
                                            const std::string& side, double amount, double price) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  auto log = logger("qzexchange");
  TrackedOrder p;
  p.pairname = pairname;
  p.side = side == "buy" ? Side::buy : Side::sell;
  p.origin = Origin::chat;
  p.amount = amount;
  p.price = price;
  const std::string what = pyfmt("the {} {} order for {}", type, side, strip_control(pairname));
  // Writes the record into `p`; whether it told the amount filled. A value
  // that cannot be read tells nothing (the order may stand all the same).
  auto tells_fill = [&](const OrderRecord& record) {
    log->info(internal::record_text(record));
    try {
      return internal::read_record(record, p);
    } catch (...) {
      log->warn("reading " + what + ": " + internal::current_failure().text());
      return false;
    }
  };
  p.sent_at = clock().now();
  OrderRecord reply;
  try {
    reply = myexchange_->create_order(pairname, type, side, amount, price);
  } catch (const OrderStateUnknown& e) {
    // The exchange may hold it: followed by the id it was sent with.
    p.client_id = e.client_order_id();
    p.state = OrderState::fate_unknown;
    tracker_.follow(p);
    throw;
  }
  p.state = OrderState::sent;
  bool told = tells_fill(reply);
  if (!told && !p.id.empty()) {
    const std::string id = p.id;
    const std::optional<OrderRecord> found =
        look_up_order([&] { return myexchange_->fetch_order(id, pairname); }, what + ", id " + id, waittime);
    told = found && tells_fill(*found);
  }
  if (!told) {
    p.state = OrderState::fate_unknown;
    log->warn(pyfmt("{} was placed, but no record of it told the amount filled: result unknown, id {}", what,
                    p.shown_id()));
  } else {
    p.state = state_of_status(p.status, p.filled);
  }
  // An order still open, or of unknown fate, is followed like the
  // strategy's: reported once when it ends, kept across a restart, and a
  // buy holds back the strategy's buys of the coin meanwhile.
  const bool open = p.status == "open" || (p.status.empty() && p.filled < p.amount);
  if (p.fate_is_unknown() || open) tracker_.follow(p);
  return p;
}

}  // namespace qz
