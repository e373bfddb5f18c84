// An order placed by hand from the chat: written down first, sent, and read
// from the exchange's own record of it through the journal; what the reply
// to the user says comes from that record.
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
                                            const std::string& side, double amount, double price,
                                            const ReportMaker& report) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  auto log = logger("qzexchange");
  TrackedOrder p = chat_order(pairname, type, side, amount, price);
  p.sent_at = clock().now();
  const std::string what = pyfmt("the {} {} order for {}", type, side, strip_control(pairname));
  // Written down before it leaves; not written, not sent.
  const std::int64_t key = journal_.begin(p).key;
  const std::string client_id = journal_.get(key)->client_id;
  // Gives a record to the journal; whether it told the amount filled.
  auto tells_fill = [&](const OrderRecord& record, ExchangeWord::Kind kind) {
    log->info(internal::record_text(record));
    const Transition t = word(key, ExchangeWord::of(kind, record), report);
    return t.told_fill && t.bad.empty();
  };
  OrderRecord reply;
  try {
    reply = myexchange_->create_order(pairname, type, side, amount, price, client_id);
  } catch (const OrderStateUnknown&) {
    // The exchange may hold it: followed by the id it was sent with.
    throw;
  } catch (...) {
    // Refused: nothing placed, and the reply to the chat says what went wrong.
    word(key, ExchangeWord::without_record(ExchangeWord::Kind::refused, internal::current_failure().text()),
         [](const TrackedOrder&) { return OrderReport{}; });
    throw;
  }
  bool told = tells_fill(reply, ExchangeWord::Kind::placed);
  if (const TrackedOrder& o = *journal_.get(key); !told && !o.ended() && !o.id.empty()) {
    const std::string id = o.id;
    const std::optional<OrderRecord> found =
        look_up_order([&] { return myexchange_->fetch_order(id, pairname); }, what + ", id " + id, waittime);
    told = found && tells_fill(*found, ExchangeWord::Kind::looked_up);
  }
  TrackedOrder placed = *journal_.get(key);
  if (!told && !placed.ended()) {
    // The journal follows it as the exchange holds it; the reply says that
    // no record told what it filled.
    placed.state = OrderState::sending;
    log->warn(pyfmt("{} was placed, but no record of it told the amount filled: result unknown, id {}", what,
                    placed.shown_id()));
  }
  return placed;
}

}  // namespace qz
