// An order placed by hand from the chat, read from the exchange's own record
// of it: what the reply to the user says comes from that record.
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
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
  const OrderRecord reply = myexchange_->create_order(pairname, type, side, amount, price);
  p.sent = true;
  if (tells_fill(reply)) return p;
  if (!p.orderid.empty()) {
    const std::string id = p.orderid;
    const std::optional<OrderRecord> found =
        look_up_order([&] { return myexchange_->fetch_order(id, pairname); }, what + ", id " + id, waittime);
    if (found && tells_fill(*found)) return p;
  }
  p.unknown = true;
  if (p.orderid.empty()) p.orderid = p.client_id;
  log->warn(pyfmt("{} was placed, but no record of it told the amount filled: result unknown, id {}", what,
                  p.orderid));
  return p;
}

}  // namespace qz
