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

Placement QZExchange::place_manual_order(const std::string& pairname, const std::string& type,
                                         const std::string& side, double amount, double price) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  auto log = logger("qzexchange");
  Placement p;
  p.wantedamount = amount;
  const std::string what = pyfmt("the {} {} order for {}", type, side, strip_control(pairname));
  // Writes the record into `p`; whether it told the amount filled. A value
  // that cannot be read tells nothing (the order may stand all the same).
  auto tells_fill = [&](const OrderRecord& record) {
    log->info(internal::record_text(record));
    try {
      return internal::read_record(record, p).filled.has_value();
    } catch (...) {
      log->warn("reading " + what + ": " + internal::current_failure().text());
      return false;
    }
  };
  const double sent_at = clock().now();
  auto follow = [&](const std::string& id, const std::string& client_id, OrderState state) {
    TrackedOrder t;
    t.id = id;
    t.client_id = client_id;
    t.pairname = pairname;
    t.side = side == "buy" ? Side::buy : Side::sell;
    t.origin = Origin::chat;
    t.state = state;
    t.amount = p.wantedamount;
    t.filled = p.filledamount;
    t.price = price;
    t.sent_at = sent_at;
    tracker_.follow(std::move(t));
  };
  OrderRecord reply;
  try {
    reply = myexchange_->create_order(pairname, type, side, amount, price);
  } catch (const OrderStateUnknown& e) {
    // The exchange may hold it: followed by the id it was sent with.
    follow("", e.client_order_id(), OrderState::fate_unknown);
    throw;
  }
  p.sent = true;
  bool told = tells_fill(reply);
  if (!told && !p.orderid.empty()) {
    const std::string id = p.orderid;
    const std::optional<OrderRecord> found =
        look_up_order([&] { return myexchange_->fetch_order(id, pairname); }, what + ", id " + id, waittime);
    told = found && tells_fill(*found);
  }
  if (!told) {
    p.unknown = true;
    if (p.orderid.empty()) p.orderid = p.client_id;
    log->warn(pyfmt("{} was placed, but no record of it told the amount filled: result unknown, id {}", what,
                    p.orderid));
  }
  // An order still open, or of unknown fate, is followed like the
  // strategy's: reported once when it ends, kept across a restart, and a
  // buy holds back the strategy's buys of the coin meanwhile.
  const bool open = p.status == "open" || (p.status.empty() && p.filledamount < p.wantedamount);
  if (p.unknown || open) {
    follow(p.orderid == p.client_id && p.unknown ? "" : p.orderid, p.client_id,
           p.unknown              ? OrderState::fate_unknown
           : p.filledamount > 0.0 ? OrderState::partly_filled
                                  : OrderState::open);
  }
  return p;
}

}  // namespace qz
