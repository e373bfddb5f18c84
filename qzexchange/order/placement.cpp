// The one placement of an order the journal has written down: sent with
// its client id, and each class of the exchange's refusal met in one place
// (a sure refusal, a rate refusal, a refusal that may be a second copy, a
// lost answer), as the placing path's rules ask.
#include <algorithm>
#include <functional>
#include <optional>

#include "qzexchange/client/decimal.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// The exchange's words in a client's failure message ("binance POST
// /api/v3/order: -1013 Filter failure: NOTIONAL" -> "-1013 Filter failure:
// NOTIONAL"): what follows the request's name.
std::string words_of(const std::string& message) {
  const std::size_t at = message.find(": ");
  return at == std::string::npos ? message : message.substr(at + 2);
}

// The figure `round` writes, read back; none when it cannot round it or
// rounds it to nothing.
std::optional<double> rounded(const std::function<std::string()>& round) {
  try {
    const std::string text = round();
    if (compare_decimal(text, "0") <= 0) return std::nullopt;
    return to_float(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The final report of an order the exchange refused, in its words.
ReportMaker refusal_report(const std::string& words) {
  return [words](const TrackedOrder& t) {
    return OrderReport{
        "[EURO]", internal::refused_line(side_text(t.side), t.pairname, html_escape(strip_control(words)))};
  };
}

// The final report of an order refused because its market is not trading,
// with the exchange's words.
ReportMaker closed_report(const std::string& words) {
  return [words = html_escape(words)](const TrackedOrder& t) {
    return OrderReport{"[EURO]", pyfmt("{0:s} order for {1:s} didn't work - {1:s} is not trading "
                                       "(the exchange said {2:s})",
                                       side_text(t.side), t.pairname, words)};
  };
}

}  // namespace

double QZExchange::price_as_sent(const std::string& pairname, double price) const {
  const Markets& markets = myexchange_->markets();
  const auto m = markets.find(pairname);
  if (m == markets.end()) return price;
  return rounded([&] { return price_on_tick(price, m->second.price_tick); }).value_or(price);
}

void QZExchange::as_sent(TrackedOrder& o) const {
  const Markets& markets = myexchange_->markets();
  const auto m = markets.find(o.pairname);
  if (m == markets.end()) return;
  o.amount = rounded([&] { return amount_on_step(o.amount, m->second.amount_step); }).value_or(o.amount);
  // A market order names no price: its price is the ticker's, for the reports.
  if (o.type == "limit") o.price = price_as_sent(o.pairname, o.price);
}

void QZExchange::follow_at_sent_price(const TrackedOrder& o) {
  if (!o.bots_own() || o.type != "limit") return;
  const double sent = price_as_sent(o.pairname, o.price);
  if (sent == o.price) return;
  logger("qzexchange")
      ->info(pyfmt("the {} order {} for {} is followed at the price it went out at, {} (written down as {})",
                   side_text(o.side), o.shown_id(), strip_control(o.pairname), sent, o.price));
  journal_.note_price(o.key, sent);
}

QZExchange::PlacementAnswer QZExchange::send_placement(std::int64_t key, const PlacementRules& rules) {
  using Answer = PlacementAnswer;
  using Kind = PlacementOutcome::Kind;
  auto log = logger("qzexchange");
  double price = journal_.get(key)->price;
  for (;;) {
    const TrackedOrder o = *journal_.get(key);
    const PlacementOutcome out = myexchange_->place(o.pairname, o.type, o.side, o.amount, price, o.client_id);
    Answer answer;
    answer.failure_kind = out.failure_kind;
    answer.failure_message = out.failure_message;
    answer.error = out.error;
    const OrderEvent refused = OrderEvent::without_record(OrderEvent::Kind::refused, out.failure());
    switch (out.kind) {
      case Kind::taken:
        answer.record = out.record;
        return answer;
      case Kind::refused:
        // The exchange refused it, or it surely never got it: its final
        // report names the exchange's words.
        refusals_[key] = {o.pairname, HeldBackSale::Why::refused, "refused", words_of(out.failure_message)};
        apply(key, refused,
              rules.refused_report ? rules.refused_report : refusal_report(out.failure_message));
        answer.kind = Answer::Kind::refused;
        return answer;
      case Kind::market_closed: {
        // Its market stopped trading since the markets were read: read
        // again, and no order goes into it until they list it trading.
        refusals_[key] = {o.pairname, HeldBackSale::Why::closed, "the market is not trading", out.words};
        note_market_closed(o.pairname, out.words);
        // Said once with the exchange's words: the market's later "not
        // sent" lines reach the console and the log only.
        closed_told_.insert(o.pairname + " buy");
        closed_told_.insert(o.pairname + " sell");
        apply(key, refused, rules.refused_report ? rules.refused_report : closed_report(out.words));
        answer.kind = Answer::Kind::refused;
        return answer;
      }
      case Kind::rate_refused: {
        // Refused before it was looked at: nothing was placed.
        const double wait = std::max(0.0, exchange_wait_until().value_or(clock().now()) - clock().now());
        if (rules.wait_out_rate) {
          bool stopped = false;
          if (const std::optional<double> again =
                  rules.wait_out_rate(out.failure_message, wait, price, stopped)) {
            price = *again;
            continue;
          }
          if (stopped) {
            answer.kind = Answer::Kind::stopped;
            return answer;
          }
        }
        refusals_[key] = {o.pairname, HeldBackSale::Why::refused, "refused for the request rate",
                          out.words.empty() ? words_of(out.failure_message) : out.words};
        if (rules.rate_report) {
          // The exchange's words tell an order-count limit from a weight limit.
          const std::string words = out.words.empty() ? "" : " (" + html_escape(out.words) + ")";
          apply(key, refused,
                [&rules, wait, words](const TrackedOrder& t) { return rules.rate_report(t, wait, words); });
        } else {
          apply(key, refused, rules.refused_report);
        }
        answer.kind = Answer::Kind::refused;
        return answer;
      }
      case Kind::funds_refused: {
        // The network may have carried the placement twice: the first copy
        // took the funds, and this refusal is the second's. The exchange's
        // record by the client id decides; until one shows the order, its
        // end is the bot's guess.
        const std::string why = strip_control(out.failure_message);
        const ReportMaker report = rules.in_doubt_report ? rules.in_doubt_report(why) : ReportMaker();
        std::optional<OrderRecord> found = copy_of_refused(key, rules.waittime, out.failure(), report);
        if (!found) {
          answer.kind = Answer::Kind::in_doubt;
          return answer;
        }
        answer.record = std::move(*found);
        answer.copy_found = true;
        return answer;
      }
      case Kind::repeated_id:
      case Kind::unknown: {
        // Nothing said the order is not there (a lost or unreadable answer,
        // a repeated client id, a stop in one of the client's waits): it is
        // looked for by the id it was sent with, never sent again. An answer
        // that came is named as such.
        if (out.kind == Kind::repeated_id) {
          log->error(
              pyfmt("the exchange refused the {} order for {} as a repeated client order id ({}): an "
                    "order may stand under that id - looked up by it",
                    side_text(o.side), strip_control(o.pairname), strip_control(out.failure())));
        } else {
          log->error(
              pyfmt("no answer that tells whether the exchange took the {} order for {} ({}) - looked "
                    "up by its client order id",
                    side_text(o.side), strip_control(o.pairname), strip_control(out.failure())));
        }
        std::optional<OrderRecord> found = look_up_order(key, rules.waittime);
        if (!found) {
          answer.kind = Answer::Kind::lost;
          return answer;
        }
        answer.record = std::move(*found);
        return answer;
      }
    }
  }
}

}  // namespace qz
