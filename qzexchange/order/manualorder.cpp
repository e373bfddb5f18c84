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

ChatPlacement QZExchange::place_manual_order(const std::string& pairname, const std::string& type, Side side,
                                             double amount, double price, const ReportMaker& report) {
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  auto log = logger("qzexchange");
  TrackedOrder p = chat_order(pairname, type, side, amount, price);
  // A market not trading takes no order: nothing is written down or sent.
  if (std::string why = chat_order_stopped(pairname, side); !why.empty()) {
    ChatPlacement out;
    out.order = std::move(p);
    out.not_sent = std::move(why);
    return out;
  }
  p.sent_at = clock().now();
  as_sent(p);
  // Written down before it leaves; not written, not sent.
  const std::int64_t key = journal_.begin(p).key;
  const std::string client_id = journal_.get(key)->client_id;
  // Gives a record to the journal; whether it told the amount filled.
  auto tells_fill = [&](const OrderRecord& record, OrderEvent::Kind kind) {
    log->info(internal::record_text(record));
    const Transition t = apply(key, OrderEvent::of(kind, record), report);
    return t.told_fill && t.bad.empty();
  };
  PlacementRules rules;
  rules.waittime = waittime;
  // Refused: nothing placed, and the reply to the chat says what went
  // wrong. Possibly the refusal of a second copy of this very order (the
  // network carried it twice): until a record shows it, the chat is told
  // its fate is unknown (it is followed, its later fill reported), never a
  // refusal.
  rules.refused_report = [](const TrackedOrder&) { return OrderReport::elsewhere(); };
  rules.in_doubt_report = [](const std::string&) -> ReportMaker {
    return [](const TrackedOrder&) { return OrderReport::elsewhere(); };
  };
  const PlacementAnswer answer = send_placement(key, rules);
  switch (answer.kind) {
    case PlacementAnswer::Kind::refused:
    case PlacementAnswer::Kind::stopped:
      std::rethrow_exception(answer.error);
    case PlacementAnswer::Kind::in_doubt:
      throw RefusalInDoubt(answer.failure_message +
                               "; the exchange may hold an earlier copy of the order: client order id " +
                               client_id,
                           client_id, answer.failure_message);
    case PlacementAnswer::Kind::lost:
      // The exchange may hold it: followed by the id it was sent with, and
      // the reply says its fate is unknown.
      throw OrderStateUnknown(answer.why() + "; not found by its client order id within " +
                                  std::to_string(waittime) + " s: client order id " + client_id,
                              client_id);
    case PlacementAnswer::Kind::record:
      break;
  }
  const OrderRecord& reply = answer.record;
  ChatPlacement out;
  out.fill_told = tells_fill(reply, OrderEvent::Kind::placed);
  if (const TrackedOrder& o = *journal_.get(key); !out.fill_told && !o.ended() && !o.id.empty()) {
    const std::optional<OrderRecord> found = look_up_order(key, waittime);
    out.fill_told = found && tells_fill(*found, OrderEvent::Kind::looked_up);
  }
  out.order = *journal_.get(key);
  // An order that ended has told its end.
  if (out.order.ended()) out.fill_told = true;
  if (!out.fill_told) {
    // The journal follows it as the exchange holds it; the reply says that
    // no record told what it filled.
    log->warn(
        pyfmt("the {} {} order for {} was placed, but no record of it told the amount filled: result "
              "unknown, id {}",
              type, side_text(side), strip_control(pairname), out.order.shown_id()));
  }
  return out;
}

}  // namespace qz
