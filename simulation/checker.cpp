#include "simulation/checker.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "qzexchange/order/order_journal.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "testsupport/final_reports.h"

namespace qz::simulation {

namespace {

constexpr const char* kInvariantNames[] = {"journaled",
                                           "one_final_report",
                                           "one_order_per_client_id",
                                           "strategy_buy_once",
                                           "no_oversell",
                                           "no_negative_balance",
                                           "booked_matches_exchange",
                                           "stoploss_sells",
                                           "planned_stop",
                                           "bounded",
                                           "reconciled",
                                           "commands_once",
                                           "funds_hold_ends",
                                           "doubt_holds_buys",
                                           "closed_market_orders"};

bool bots(const sim::Order& o) { return starts_with(o.client_id, kClientIdPrefix); }

std::string order_key(const std::string& symbol, const std::string& id) { return symbol + "#" + id; }

std::string base_of(const std::string& pair) { return pair.substr(0, pair.find('/')); }
std::string quote_of(const std::string& pair) { return pair.substr(pair.find('/') + 1); }

// A sale's price as the exchange keeps it (a decimal text).
double price_of(const sim::Order& o) {
  try {
    return to_float(o.price);
  } catch (...) {
    return 0.0;
  }
}

bool near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

// The journal's orders by the exchange's (pair, id) and by client id.
struct JournalIndex {
  std::map<std::string, const TrackedOrder*> by_id, by_client_id;
  explicit JournalIndex(const std::vector<TrackedOrder>& journal) {
    for (const TrackedOrder& t : journal) {
      if (!t.id.empty()) by_id[order_key(t.pairname, t.id)] = &t;
      if (!t.client_id.empty()) by_client_id[t.client_id] = &t;
    }
  }
  const TrackedOrder* find(const sim::Order& o) const {
    if (auto it = by_id.find(order_key(o.symbol, o.id)); it != by_id.end()) return it->second;
    if (o.client_id.empty()) return nullptr;
    auto it = by_client_id.find(o.client_id);
    return it == by_client_id.end() ? nullptr : it->second;
  }
};

// The ids a message names (", id <id>").
std::vector<std::string> ids_named(const std::string& text) {
  std::vector<std::string> ids;
  const std::string mark = ", id ";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    std::size_t end = at + mark.size();
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' || text[end] == '_'))
      ++end;
    ids.push_back(text.substr(at + mark.size(), end - at - mark.size()));
  }
  return ids;
}

}  // namespace

const char* invariant_name(Invariant i) { return kInvariantNames[static_cast<std::size_t>(i)]; }

std::string Violation::text() const {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  return pyfmt("seed {} at {} UTC: {}: {}", seed, when, invariant_name(invariant), detail);
}

void Checker::ChatIndex::add(const std::string& text) {
  const std::size_t n = texts.size();
  texts.push_back(text);
  by_body[testing::message_body(text)].push_back(n);
  for (const std::string& id : ids_named(text)) {
    auto& list = by_id[id];
    if (list.empty() || list.back() != n) list.push_back(n);
  }
}

void Checker::ChatIndex::cut(std::size_t n) {
  if (n >= texts.size()) return;
  std::vector<std::string> keep(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(n));
  *this = ChatIndex{};
  for (const std::string& t : keep) add(t);
}

std::vector<std::size_t> Checker::ChatIndex::finals(const std::string& report, const std::string& id,
                                                    const std::string& symbol) const {
  std::set<std::size_t> candidates;
  if (!report.empty())
    if (auto it = by_body.find(report); it != by_body.end())
      candidates.insert(it->second.begin(), it->second.end());
  if (auto it = by_id.find(id); it != by_id.end()) candidates.insert(it->second.begin(), it->second.end());
  std::vector<std::size_t> out;
  for (std::size_t i : candidates)
    if (testing::is_final_report(texts[i], report, id, symbol)) out.push_back(i);
  return out;
}

Checker::Checker(unsigned seed, double dust, int stop_runs)
    : seed_(seed), dust_(dust), stop_runs_(stop_runs) {}

void Checker::record(Invariant i, double time, const std::string& subject, const std::string& detail) {
  if (!told_.insert(std::string(invariant_name(i)) + "|" + subject).second) return;
  violations_.push_back({seed_, time, i, detail});
}

void Checker::fail(Invariant i, double time, const std::string& detail) { record(i, time, detail, detail); }

void Checker::killed(std::size_t chat_messages, const std::set<std::string>& rowless_sales) {
  chat_.cut(chat_messages);
  kill_marks_.push_back(chat_messages);
  rowless_sales_.insert(rowless_sales.begin(), rowless_sales.end());
}

void Checker::look(const Look& l) {
  if (l.start != start_) {
    start_ = l.start;
    up_since_ = -1.0;
  }
  if (l.order_reads_faulted) order_reads_faulted_.push_back(l.time);
  if (l.between_runs) {
    check_funds_hold(l);
    return;
  }
  ++looks_;
  if (l.bot_up && up_since_ < 0.0) up_since_ = l.time;
  if (l.chat.size() < chat_.texts.size()) chat_.cut(l.chat.size());
  for (std::size_t i = chat_.texts.size(); i < l.chat.size(); ++i) chat_.add(l.chat[i]);
  chat_up_runs_ = l.chat_up ? chat_up_runs_ + 1 : 0;
  check_orders(l);
  check_sales(l);
  check_balances(l);
  check_stop(l);
  check_bounds(l);
  if (l.end) check_end(l);
  check_commands(l);
  check_funds_hold(l);
  check_closed_markets(l);
  if (l.bot_up) held_since_.clear();
  for (const auto& [currency, b] : l.balances)
    held_since_[currency] = std::max(held_since_[currency], b.free + b.used);
}

// A report told twice is allowed when the two are the same text and a kill
// fell between them (the chat took it, the kill came before the store noted
// it); anything else than one report is a violation (none too, at the end).
void Checker::check_reports(const Look& l, const std::string& what, const std::vector<std::size_t>& finals,
                            bool exactly_one, int owners) {
  // A report that names no id (a chat order's reply, "bought 0.0024 from
  // 0.0024 BTC/USDT") may be the text of several orders: each has its own,
  // and one of them may be told again after a kill, as below.
  if (owners > 1 && !(exactly_one && finals.empty())) {
    std::size_t after_a_kill = 0;
    for (std::size_t j = 1; j < finals.size(); ++j)
      if (std::any_of(kill_marks_.begin(), kill_marks_.end(),
                      [&](std::size_t m) { return finals[j - 1] < m && m <= finals[j]; }))
        ++after_a_kill;
    if (finals.size() <= static_cast<std::size_t>(owners) + after_a_kill) {
      if (finals.size() > static_cast<std::size_t>(owners) &&
          allowed_seen_.insert(pyfmt("report {} {}", finals.front(), finals.back())).second)
        ++allowed_["report twice after a kill"];
      return;
    }
  }
  if (finals.size() == 1) return;
  if (finals.empty()) {
    if (exactly_one)
      record(Invariant::one_final_report, l.time, what, what + ": no final report in the chat");
    return;
  }
  // The same report told again after a kill that fell before its delivery
  // was noted: once more after each such kill (the store may refuse the
  // note across several), so a kill lies between every two of them.
  bool each_after_a_kill = true;
  for (std::size_t j = 1; j < finals.size() && each_after_a_kill; ++j)
    each_after_a_kill = chat_.texts[finals[j - 1]] == chat_.texts[finals[j]] &&
                        std::any_of(kill_marks_.begin(), kill_marks_.end(),
                                    [&](std::size_t m) { return finals[j - 1] < m && m <= finals[j]; });
  if (each_after_a_kill) {
    for (std::size_t j = 1; j < finals.size(); ++j)
      if (allowed_seen_.insert(pyfmt("report {} {}", finals[j - 1], finals[j])).second)
        ++allowed_["report twice after a kill"];
    return;
  }
  std::vector<std::string> texts;
  texts.reserve(finals.size());
  for (std::size_t i : finals) texts.push_back(chat_.texts[i]);
  record(Invariant::one_final_report, l.time, what,
         pyfmt("{}: {} final reports in the chat: {}", what, finals.size(), join(texts, " + ")));
}

std::map<std::string, int> Checker::client_ids(const Look& l) {
  std::map<std::string, int> n;
  // A purged order was an order all the same (its copy may be the one left).
  for (const auto* list : {&l.orders, &l.purged})
    for (const sim::Order& o : *list)
      if (bots(o)) ++n[o.client_id];
  // Once two orders, always: the exchange may drop one of them from its records later.
  for (auto& [client_id, count] : n) {
    if (count > 1) duplicated_.insert(client_id);
    if (duplicated_.count(client_id)) count = std::max(count, 2);
  }
  return n;
}

std::map<std::string, int> Checker::report_owners(const Look& l) {
  // Every order whose report is this text, as any look's journal held it
  // ended: the journal keeps an ended order's row for a while only, and a
  // chat order's reply names no id (two buys of the same amount read alike
  // days apart, one of them perhaps a placement carried twice, which the
  // order checks leave out).
  for (const TrackedOrder& t : l.journal)
    if (t.ended() && !t.report.empty())
      report_owners_[t.report].insert(t.client_id.empty() ? order_key(t.pairname, t.id) : t.client_id);
  std::map<std::string, int> n;
  for (const auto& [report, orders] : report_owners_) n[report] = static_cast<int>(orders.size());
  return n;
}

void Checker::check_orders(const Look& l) {
  const JournalIndex journal(l.journal);
  const std::map<std::string, int> owners = report_owners(l);
  auto owners_of = [&](const std::string& report) {
    const auto it = owners.find(report);
    return it == owners.end() ? 1 : it->second;
  };
  const std::map<std::string, int> client_ids = Checker::client_ids(l);
  for (const sim::Order& o : l.orders) {
    if (!bots(o)) continue;
    // Two orders under one client id (a placement carried twice that the
    // exchange took twice) are one order to the journal: the one it follows
    // cannot be told from the other; the count below says whether it is allowed.
    if (client_ids.at(o.client_id) > 1) continue;
    const std::string key = order_key(o.symbol, o.id);
    const std::string what = pyfmt("the bot's {} order {} of {} ({} of {}, {}, client id {})", o.side, o.id,
                                   o.symbol, o.filled, o.amount, o.status, o.client_id);
    if (auto s = settled_.find(key); s != settled_.end()) {
      // The owners of a report text are counted from the journal: while a
      // start has not read it yet, an order written down since the last
      // look (a chat order whose reply reads alike, told just before a
      // kill) is not known as one; the next look that reads it counts the
      // same chat again.
      if (l.bot_up)
        check_reports(l, what, chat_.finals(s->second, o.id, o.symbol), false, owners_of(s->second));
      continue;
    }
    if (!l.bot_up) continue;
    const TrackedOrder* t = journal.find(o);
    if (t == nullptr) {
      if (o.side == "sell" && rowless_sales_.count(o.client_id)) {
        if (allowed_seen_.insert("rowless " + o.client_id).second)
          ++allowed_["stop-loss sale without its row after a kill"];
      } else {
        record(Invariant::journaled, l.time, key, what + ": not in the journal");
      }
      continue;
    }
    const std::vector<std::size_t> finals = chat_.finals(t->report, o.id, o.symbol);
    check_reports(l, what, finals, false, owners_of(t->report));
    if (t->origin == Origin::strategy && t->side == Side::buy) {
      // By client id: the two copies of a placement carried twice are one placement.
      auto& buys = strategy_buys_[o.symbol];
      const auto asked = l.strategy_buys_asked.find(o.symbol);
      const bool first_seen = buys.insert(o.client_id).second;
      if (first_seen) check_held_before(l, o);
      if (first_seen &&
          static_cast<int>(buys.size()) > (asked == l.strategy_buys_asked.end() ? 0 : asked->second))
        record(Invariant::strategy_buy_once, l.time, key,
               pyfmt("{}: {} strategy buys of {} on the exchange, for {} candles whose answer held one: {}",
                     what, buys.size(), o.symbol, asked == l.strategy_buys_asked.end() ? 0 : asked->second,
                     join(std::vector<std::string>(buys.begin(), buys.end()), ", ")));
    }
    // Settled once its report is in the chat, stating its fill: the one final
    // report, or one of as many as the orders whose report reads alike.
    const bool stated = std::any_of(finals.begin(), finals.end(), [&](std::size_t i) {
      return testing::states_fill(chat_.texts[i], o.filled);
    });
    if (o.status != "open" && t->ended() && t->delivered && !finals.empty() &&
        static_cast<int>(finals.size()) <= std::max(1, owners_of(t->report)) && near(t->filled, o.filled) &&
        stated)
      settled_[key] = t->report;
  }
  int twice = 0;
  for (const auto& [client_id, n] : client_ids) {
    if (n < 2) continue;
    twice += n - 1;
    if (twice > l.carried_twice)
      record(Invariant::one_order_per_client_id, l.time, client_id,
             pyfmt("client id {} is {} orders on the exchange ({} placements carried twice so far)",
                   client_id, n, l.carried_twice));
    else if (allowed_seen_.insert("twice " + client_id).second)
      ++allowed_["client id carried twice"];
  }
  // An order the exchange never took is told once too.
  if (!l.bot_up) return;
  for (const TrackedOrder& t : l.journal) {
    if (!t.bots_own() || !t.ended() || t.report.empty() || !t.id.empty()) continue;
    const std::vector<std::size_t> finals = chat_.finals(t.report, t.client_id, t.pairname);
    check_reports(l, pyfmt("the journal's {} order {} (client id {})", side_text(t.side), t.key, t.client_id),
                  finals, false, owners_of(t.report));
  }
}

// A sale the bot sized itself (the strategy's, the stop-loss's, the chat's
// /sellmarket; a limit sale typed into the chat has the user's amount) and
// the exchange did not take,
// written down since the last look, asks for no more of its coin than the
// account held then or holds now, with what came in of the coin since: the
// fills of buys of it, and of sales of coins priced in it (also of orders
// purged from the exchange's records meanwhile), and what the user paid in.
void Checker::check_sales(const Look& l) {
  // An order purged from the exchange's records since the last look filled
  // all the same: its history keeps it.
  std::map<std::string, const sim::Order*> now;
  for (const auto* list : {&l.orders, &l.purged})
    for (const sim::Order& o : *list) now.emplace(order_key(o.symbol, o.id), &o);
  std::map<std::string, double> came_in;
  for (const auto& [key, o] : now) {
    const double before = last_fills_.count(key) ? last_fills_[key] : 0.0;
    if (o->side == "buy") came_in[base_of(o->symbol)] += o->filled - before;
    if (o->side == "sell") came_in[quote_of(o->symbol)] += (o->filled - before) * price_of(*o);
  }
  last_fills_.clear();
  for (const auto& [key, o] : now) last_fills_[key] = o->filled;
  for (const auto& [coin, amount] : l.paid_in) came_in[coin] += amount;
  for (const auto& [coin, amount] : came_in) came_in_since_[coin] += std::max(0.0, amount);
  if (!l.bot_up || looks_ == 1) {
    for (const TrackedOrder& t : l.journal) sales_seen_.insert(t.client_id);
    return;
  }
  const std::map<std::string, double> came_in_window = std::move(came_in_since_);
  came_in_since_.clear();
  for (const TrackedOrder& t : l.journal) {
    if (t.side != Side::sell || !t.bots_own() || !sales_seen_.insert(t.client_id).second) continue;
    if (t.origin == Origin::chat && t.type == "limit") continue;
    // A sale the exchange took shows that the account held it then (the
    // exchange refuses one it does not cover); one it refused, or one still
    // in doubt, is checked against what the account held.
    if (t.state != OrderState::not_placed && t.state != OrderState::not_taken &&
        t.state != OrderState::sending)
      continue;
    const std::string coin = base_of(t.pairname);
    double held = 0.0;
    if (auto it = held_since_.find(coin); it != held_since_.end()) held = it->second;
    if (auto it = l.balances.find(coin); it != l.balances.end())
      held = std::max(held, it->second.free + it->second.used);
    if (auto it = came_in_window.find(coin); it != came_in_window.end()) held += it->second;
    if (t.amount > held * (1.0 + 1e-9) + 1e-12)
      record(Invariant::no_oversell, l.time, t.client_id,
             pyfmt("the bot's {} sale {} (client id {}, {}) asks for {} {}, the account held at most {}",
                   origin_text(t.origin), t.key, t.client_id, state_text(t.state), t.amount, coin, held));
  }
}

void Checker::check_balances(const Look& l) {
  for (const auto& [currency, b] : l.balances)
    if (b.free < -1e-9 || b.used < -1e-9)
      record(Invariant::no_negative_balance, l.time, "exchange " + currency,
             pyfmt("the exchange's {} is {} free, {} used", currency, b.free, b.used));
  if (!l.bot_up) return;
  for (const auto& [pair, amount] : l.booked) {
    if (amount < -1e-9)
      record(Invariant::no_negative_balance, l.time, "booked " + pair,
             pyfmt("the bot books {} {}", amount, pair));
    if (!l.clean_read) continue;
    const std::string coin = base_of(pair);
    const auto it = l.balances.find(coin);
    const double total = it == l.balances.end() ? 0.0 : it->second.free + it->second.used;
    if (!near(amount, total))
      record(Invariant::booked_matches_exchange, l.time, pyfmt("{} {}", pair, l.time),
             pyfmt("after a clean read the bot books {} {}, the exchange holds {} {}", amount, pair, total,
                   coin));
  }
}

void Checker::check_stop(const Look& l) {
  for (auto it = over_stop_.begin(); it != over_stop_.end();)
    it = l.below_stop.count(it->first) ? std::next(it) : over_stop_.erase(it);
  if (!l.bot_up) return;
  for (const std::string& coin : l.below_stop) {
    const auto b = l.balances.find(coin);
    const auto p = l.prices.find(coin);
    const double value = b == l.balances.end() || p == l.prices.end() ? 0.0 : b->second.free * p->second;
    // A coin whose market is closed cannot be sold: its runs count from when it trades again.
    if (value <= dust_ || l.not_trading.count(coin)) {
      over_stop_[coin] = 0;
      continue;
    }
    if (++over_stop_[coin] > stop_runs_)
      record(Invariant::stoploss_sells, l.time, pyfmt("{} {}", coin, l.time - std::fmod(l.time, 86400.0)),
             pyfmt("{} lies under its stop and {} {} (worth {} USDT) has been free for {} live runs", coin,
                   b->second.free, coin, value, over_stop_[coin]));
  }
}

// A chance lasts while the bot runs (in one start), the coin lies under its
// stop, its market trades, a sale at the bid fills and more than the dust
// limit of it is free or in the bot's own standing sales.
void Checker::glance(const Glance& g) {
  if (g.start != glance_start_) chance_since_.clear();
  glance_start_ = g.start;
  auto amount = [](const std::map<std::string, double>& m, const std::string& coin) {
    const auto it = m.find(coin);
    return it == m.end() ? 0.0 : it->second;
  };
  std::map<std::string, double> since, waited;
  // The part of the time since the glance before that a wait for the
  // request rate took.
  const double rate_waited = std::max(0.0, std::min(g.time, rate_wait_until_) - last_glance_);
  for (const std::string& coin : g.below_stop) {
    const double price = amount(g.prices, coin);
    const double unsold = amount(g.free, coin) + amount(g.standing, coin);
    if (!g.bot_up || g.sales_rest || g.not_trading.count(coin) || price <= 0.0 || unsold * price <= dust_)
      continue;
    const auto it = chance_since_.find(coin);
    const double first = it != chance_since_.end() ? it->second
                         : g.filled_between_runs   ? std::max(g.time, g.next_candle)
                                                   : g.time;
    since[coin] = first;
    const auto w = chance_waited_.find(coin);
    waited[coin] = it != chance_since_.end() && w != chance_waited_.end() ? w->second + rate_waited : 0.0;
    if (g.time - first - waited[coin] > kStopSellSeconds && g.time > first)
      record(
          Invariant::stoploss_sells, g.time, pyfmt("{} chance {}", coin, first),
          pyfmt(
              "{} lies under its stop and {} {} (worth {} USDT; {} free, {} in the bot's standing sales) is "
              "unsold {:.0f} minutes after the first chance to sell it",
              coin, unsold, coin, unsold * price, amount(g.free, coin), amount(g.standing, coin),
              (g.time - first) / 60.0));
  }
  chance_since_ = std::move(since);
  chance_waited_ = std::move(waited);
  rate_wait_until_ = std::max(rate_wait_until_, g.time + g.rate_wait_left);
  last_glance_ = g.time;
}

// In any hour no more than kClosedOrdersPerHour orders into a market the
// exchange refused them for as not trading.
void Checker::check_closed_markets(const Look& l) {
  for (const auto& [market, times] : l.closed_refusals) {
    std::vector<double> t = times;
    std::sort(t.begin(), t.end());
    for (std::size_t i = 0, j = 0; j < t.size(); ++j) {
      while (t[j] - t[i] >= 3600.0) ++i;
      if (j - i + 1 <= static_cast<std::size_t>(kClosedOrdersPerHour)) continue;
      record(Invariant::closed_market_orders, l.time, pyfmt("{} {}", market, t[i]),
             pyfmt("{} orders went into {} within an hour while the exchange refused them as not trading",
                   j - i + 1, market));
      break;
    }
  }
}

void Checker::check_bounds(const Look& l) {
  if (!l.bot_up) return;
  // Ended orders stay written down for a retention window after their report
  // was delivered: the rows follow the orders of that window, not the whole run.
  const double window = OrderJournal::kRetention + 2 * 86400.0;
  std::size_t recent = 0;
  for (const sim::Order& o : l.orders)
    if (static_cast<double>(o.time_ms) / 1000.0 >= l.time - window) ++recent;
  const std::size_t rows_bound = 2 * recent + 100;
  if (l.journal.size() > rows_bound)
    record(Invariant::bounded, l.time, "rows",
           pyfmt("the journal holds {} rows; the exchange took {} orders in the last {} days",
                 l.journal.size(), recent, window / 86400.0));
  if (chat_up_runs_ < kChatBackRuns) return;
  const std::size_t pending = static_cast<std::size_t>(std::count_if(
      l.journal.begin(), l.journal.end(), [](const TrackedOrder& t) { return t.ended() && !t.delivered; }));
  if (pending > kPendingReports)
    record(Invariant::bounded, l.time, "pending",
           pyfmt("{} reports wait for the chat, which has taken sends for {} runs", pending, chat_up_runs_));
}

void Checker::check_end(const Look& l) {
  const JournalIndex journal(l.journal);
  const std::map<std::string, int> ids = client_ids(l);
  const std::map<std::string, int> owners = report_owners(l);
  std::set<const TrackedOrder*> open_on_exchange;
  for (const sim::Order& o : l.orders) {
    const TrackedOrder* t = journal.find(o);
    if (o.status == "open") {
      if (t == nullptr || t->ended())
        record(Invariant::reconciled, l.time, "open " + order_key(o.symbol, o.id),
               pyfmt("the {} order {} of {} is open on the exchange, the journal has it {}", o.side, o.id,
                     o.symbol, t == nullptr ? "not" : state_text(t->state)));
      if (t != nullptr) open_on_exchange.insert(t);
      continue;
    }
    if (!bots(o) || settled_.count(order_key(o.symbol, o.id)) || ids.at(o.client_id) > 1) continue;
    const std::string what = pyfmt("the bot's {} order {} of {} ({} of {}, {})", o.side, o.id, o.symbol,
                                   o.filled, o.amount, o.status);
    if (t == nullptr) continue;  // journaled said so
    if (!t->ended() || !near(t->filled, o.filled) || !t->delivered) {
      record(Invariant::one_final_report, l.time, what,
             pyfmt("{}: the journal has it {}, filled {}, {}", what, state_text(t->state), t->filled,
                   t->delivered ? "delivered" : "not delivered"));
      continue;
    }
    const std::vector<std::size_t> finals = chat_.finals(t->report, o.id, o.symbol);
    check_reports(l, what, finals, true, owners.count(t->report) ? owners.at(t->report) : 1);
    if (finals.size() == 1 && !testing::states_fill(chat_.texts[finals[0]], o.filled))
      record(Invariant::one_final_report, l.time, what + " fill",
             pyfmt("{}: its report '{}' does not state its fill", what, chat_.texts[finals[0]]));
  }
  for (const TrackedOrder& t : l.journal) {
    // One of two orders under one client id: the journal cannot tell which it follows.
    if (duplicated_.count(t.client_id)) continue;
    if (!t.ended() && !open_on_exchange.count(&t))
      record(Invariant::reconciled, l.time, pyfmt("active {}", t.client_id),
             pyfmt("the journal follows the {} order {} of {} ({}), which is not open on the exchange",
                   side_text(t.side), t.shown_id(), t.pairname, state_text(t.state)));
    if (t.ended() && !t.delivered)
      record(Invariant::reconciled, l.time, pyfmt("undelivered {}", t.client_id),
             pyfmt("the report of the {} order {} of {} is still not delivered", side_text(t.side),
                   t.shown_id(), t.pairname));
  }
}

// A command typed while the chat's polling fails waits at the service and
// runs once the polling works again; at the end every command typed has run
// once, or was skipped by a start as typed before it.
void Checker::check_commands(const Look& l) {
  const int owed = l.commands_typed - l.commands_skipped - l.commands_told_not_run - l.commands_lost_at_kill;
  if (l.commands_skipped > 0) allowed_["command skipped at a start"] = l.commands_skipped;
  if (l.commands_told_not_run > 0) allowed_["command told not run"] = l.commands_told_not_run;
  if (l.commands_lost_at_kill > 0) allowed_["command waiting at a kill"] = l.commands_lost_at_kill;
  if (l.commands_run > owed)
    record(
        Invariant::commands_once, l.time, "twice",
        pyfmt("the bot ran {} chat commands; {} were typed, {} of them skipped at a start, {} told not run "
              "at a stop",
              l.commands_run, l.commands_typed, l.commands_skipped, l.commands_told_not_run));
  else if (l.end && l.commands_run < owed)
    record(Invariant::commands_once, l.time, "lost",
           pyfmt("{} of the {} chat commands typed never ran ({} skipped at a start, {} told not run)",
                 owed - l.commands_run, l.commands_typed, l.commands_skipped, l.commands_told_not_run));
}

// A buy refused for funds while they were withdrawn holds its pair's next
// buys back only until the look-ups after the refusal find no earlier copy
// (three over ten minutes, then the next look-up), counted from the first
// run of a start where the bot was down meanwhile (a start may wait out a
// ban before it runs: its looks until its first run check nothing), and a
// look-up more for each fault armed
// on the orders' reads since: a look after that finds the pair no longer
// held by it, between the runs as at them, whether or not the funds are back.
void Checker::check_funds_hold(const Look& l) {
  if (!l.bot_up || up_since_ < 0.0) return;
  for (const auto& [pair, client_id] : l.holding_buy) {
    const auto refused = l.refused_while_gone.find(client_id);
    if (refused == l.refused_while_gone.end()) continue;
    const double from = std::max(refused->second, up_since_);
    const auto faults = std::count_if(order_reads_faulted_.begin(), order_reads_faulted_.end(),
                                      [from](double t) { return t >= from; });
    const double allowed =
        kFundsHoldEnds + static_cast<double>(faults * kOrderReadFaultsAnHour) * kLookupEvery;
    if (l.time - from < allowed) continue;
    record(Invariant::funds_hold_ends, l.time, pair + "|" + client_id,
           pyfmt("the strategy's buys of {} are held back by the buy {}, refused for funds while they were "
                 "withdrawn {:.0f} minutes ago (its look-ups settle it within {:.0f} minutes of {})",
                 pair, client_id, (l.time - refused->second) / 60.0, allowed / 60.0,
                 from > refused->second ? "the start's first run" : "the refusal"));
  }
}

// Checked from the exchange's side: the bot's earlier buy of the pair that
// the exchange held back may stand from its sending until the exchange books
// it, and the bot, which had no answer, must take it as standing for the
// documented window (OrderJournal::kDoubtWindow, a day): a strategy buy
// placed in between is a second position where one was meant.
void Checker::check_held_before(const Look& l, const sim::Order& o) {
  const auto own = l.held_placements.find(o.client_id);
  // A buy held back itself was placed when it was sent, not when booked.
  const double placed =
      own != l.held_placements.end() ? own->second.sent : static_cast<double>(o.time_ms) / 1000.0;
  for (const auto& [client_id, h] : l.held_placements) {
    if (client_id == o.client_id || h.pair != o.symbol || h.side != "buy" || h.sent > placed) continue;
    if (placed - h.sent >= OrderJournal::kDoubtWindow || (h.booked >= 0.0 && h.booked <= placed)) continue;
    record(Invariant::doubt_holds_buys, l.time, o.client_id,
           pyfmt("the strategy's buy {} of {} (client id {}) was placed {:.0f} minutes after the buy {}, "
                 "which the exchange held back and {}: it may still have stood",
                 o.id, o.symbol, o.client_id, (placed - h.sent) / 60.0, client_id,
                 h.booked < 0.0 ? "had not booked yet"
                                : pyfmt("booked {:.0f} minutes later", (h.booked - placed) / 60.0)));
  }
}

}  // namespace qz::simulation
