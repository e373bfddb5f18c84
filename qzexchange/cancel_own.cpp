// Before a stop-loss sale: the strategy's own open orders of the coin are
// cancelled (a limit sale left open when the price moved away would else
// keep the coins from the stop-loss), the exchange's word that they ended is
// waited for, and the balances are read again. The user's own orders (typed
// in the chat or placed on the exchange's site) are left standing.
#include <algorithm>

#include "qzexchange/internal/execution_run.h"
#include "qzexchange/internal/failure.h"
#include "qzexchange/internal/order_lines.h"
#include "qzexchange/internal/order_record.h"
#include "qzexchange/qzexchange.h"
#include "qzhelper/clock.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

bool QZExchange::cancel_strategy_orders(Run& run, const std::string& pairname) {
  auto log = logger("qzexchange");
  const std::int64_t waittime = to_int(cfg("waittime"), "waittime");
  bool cancelled_any = false;
  std::vector<TrackedOrder> still;
  for (const TrackedOrder& t : tracker_.orders()) {
    const bool strategys = t.origin == Origin::strategy || t.origin == Origin::stoploss;
    if (t.pairname != pairname || !strategys || t.id.empty()) {
      still.push_back(t);
      continue;
    }
    const std::string side = side_text(t.side);
    std::string why;  // why the order could not be taken back
    // The order as the exchange's last answer tells it; an answer without
    // a status is taken as still open. Whether it told the amount filled.
    TrackedOrder now;
    auto read = [&](const OrderRecord& record) {
      const bool told = internal::read_anew(record, t, t.filled, now);
      now.id = t.id;
      return told;
    };
    auto still_open = [&] { return now.status.empty() || now.status == "open"; };
    try {
      // An answer that ends the order without telling what it filled
      // (KuCoin's names only the order) is followed by the order's own record.
      if (!read(myexchange_->cancel_order(t.id, pairname)) && !still_open()) {
        const TrackedOrder cancelled = now;
        try {
          read(myexchange_->fetch_order(t.id, pairname));
        } catch (...) {
          // The cancel stands; the fill is taken as last read.
          log->warn(pyfmt("looking up the cancelled {} order {} for {}: {}", side, t.id, pairname,
                          internal::current_failure().text()));
          now = cancelled;
        }
      }
      // The cancel's answer may still say "open": asked until it ends or
      // the configured wait has passed.
      double waited = 0.0;
      while (still_open() && waited < static_cast<double>(waittime)) {
        const double step = std::min(3.0, static_cast<double>(waittime) - waited);
        sleeper().sleep(step);
        waited += step;
        read(myexchange_->fetch_order(t.id, pairname));
      }
      if (still_open()) why = pyfmt("still open {} s after the cancel", waittime);
    } catch (...) {
      why = html_escape(internal::current_failure().text());
    }
    if (!why.empty()) {
      const std::string line = pyfmt("{} order for {}: order {} not cancelled before the stop-loss sale - {}",
                                     side, pairname, t.id, why);
      log->error(line);
      add_result(run, line);
      still.push_back(t);
      continue;
    }
    cancelled_any = true;
    now.state = state_of_status(now.status, now.filled);
    const std::string line = internal::order_line(now, quote_of(pairname), t.price);
    log->info("cancelled for the stop-loss sale: " + line);
    add_result(run, line);
    // What it filled since it was placed moves the position before the
    // sale, so that the sale sells it too.
    if (const double more = now.filled - t.filled; more > 0.0) {
      if (auto pair = run.pairsdict->find(pairname); pair != run.pairsdict->end()) {
        const double mean = now.mean_price();
        run.book_fill(pair.value(), quote_of(pairname), t.side, more, mean > 0.0 ? mean : t.price);
      }
    }
  }
  tracker_.replace(std::move(still), false);
  if (!cancelled_any) return true;
  // What the cancelled orders held is free now.
  if (!read_balances_with_tries(run)) return false;
  take_balances(run);
  return true;
}

}  // namespace qz
