// The traded pairs and their candle matrices: pair selection, matrices from
// the store, missing candles from the exchange, liquidity limits and the
// held pairs.
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "qzbot/internal/settings.h"
#include "qzbot/internal/store_writes.h"
#include "qzbot/qzbot.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/localtime.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

constexpr const char* kBtcUsdt = "BTC/USDT";

QZPair& btc_pair(PairDict& pairs) {
  auto it = pairs.find(kBtcUsdt);
  if (it == pairs.end()) {
    throw OperationalException("the pair map holds no \"BTC/USDT\": the exchange does not list it");
  }
  return it.value();
}

// Rows of one answer that can be trusted: on the candle grid, inside the
// asked range, with positive finite prices and a finite, non-negative volume;
// one row per time.
CandleList checked_rows(const CandleList& rows, std::int64_t from, std::int64_t count, std::int64_t secs) {
  CandleList out;
  std::set<std::int64_t> seen;
  const std::int64_t to = from + count * secs;
  for (const auto& r : rows) {
    if (r.size() < 6 || !std::isfinite(r[0])) continue;
    const double t = r[0];
    if (t != std::floor(t)) continue;
    const auto ts = static_cast<std::int64_t>(t);
    if (ts % secs != 0 || ts < from || ts >= to) continue;
    bool ok = true;
    for (int c = 1; c <= 4; ++c) ok = ok && std::isfinite(r[c]) && r[c] > 0.0;
    ok = ok && std::isfinite(r[5]) && r[5] >= 0.0;
    if (!ok || !seen.insert(ts).second) continue;
    out.push_back(r);
  }
  return out;
}

void flush_stdout() { std::cout.flush(); }

// The ranges without the candle times in `skip`: each range is split around them.
std::vector<TimeRange> without(const std::vector<TimeRange>& ranges, const std::set<std::int64_t>& skip,
                               std::int64_t secs) {
  if (skip.empty()) return ranges;
  std::vector<TimeRange> out;
  for (const auto& r : ranges) {
    std::int64_t from = r.from;
    for (std::int64_t t = r.from; t < r.to; t += secs) {
      if (skip.count(t) == 0) continue;
      if (t > from) out.push_back({from, t});
      from = t + secs;
    }
    if (from < r.to) out.push_back({from, r.to});
  }
  return out;
}

// The candles a check sees: the newest and the len_max before it, the same
// window the backtester hands the strategy.
std::int64_t window_rows(const StratTimeTable& tt) { return tt.maxcandlecount + 1; }

}  // namespace

CandleSpan candle_window(double now, std::int64_t candlesize_secs, std::int64_t maxcandlecount) {
  const auto nowtime = static_cast<std::int64_t>(std::floor(now));
  std::int64_t rem = nowtime % candlesize_secs;
  if (rem < 0) rem += candlesize_secs;
  CandleSpan w;
  w.endtime = nowtime - rem + candlesize_secs;
  w.starttime = w.endtime - candlesize_secs * maxcandlecount;
  return w;
}

double QZBot::market_offset() const {
  const std::optional<std::int64_t> offset =
      exchange ? exchange->myexchange().time_offset_ms() : std::nullopt;
  return offset ? static_cast<double>(*offset) / 1000.0 : 0.0;
}

double QZBot::market_now() {
  const double now = env_.clock->now();
  const std::optional<std::int64_t> offset = exchange ? exchange->clock_offset_ms() : std::nullopt;
  return offset && *offset != 0 ? now + static_cast<double>(*offset) / 1000.0 : now;
}

// ---- pair selection ----

void QZBot::getpairs() {
  pairs = PairDict{};
  int excluded = 0;
  const std::int64_t len_max = timetable->maxcandlecount;
  const std::vector<std::string> names = exchange->getpairs();
  if (bot::dbg_module >= 5) {
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", '" : "'") + names[i] + "'";
    print(list + "]\n");
  }
  auto add = [&](const std::string& name) -> QZPair& {
    auto mk = exchange_markets.find(name);
    if (mk == exchange_markets.end()) {
      throw OperationalException("pair " + name + " is not in the exchange's loaded markets");
    }
    return pairs.insert_or_assign(name, QZPair(name, len_max, mk->second)).first.value();
  };
  for (const auto& name : names) {
    if (name == kBtcUsdt) {
      add(name).setamount(1);
      if (bot::dbg_module >= 4) print(pyfmt("- adding pair {}", name));
    } else if (name.size() > 4 && name.ends_with("/BTC")) {
      // Only coins quoted in BTC itself; BTCB and the like are other quotes.
      if (checkwhiteblacklist(name) == State::COINALLOWED) {
        add(name);
        if (bot::dbg_module >= 5) print(pyfmt("- adding pair {}", name));
      } else {
        ++excluded;
        if (bot::dbg_module >= 6) print(pyfmt("- skipping pair {}", name));
      }
    } else if (bot::dbg_module >= 6) {
      print(pyfmt("- skipping pair {}", name));
    }
  }
  print(pyfmt("-loaded {} pairs from {} ({} coins excluded by whitelist and blacklist)\n", pairs.size(),
              bot::setting(config, "exchange", "exchange"), excluded));
  if (pairs.find(kBtcUsdt) == pairs.end()) {
    throw OperationalException(
        "the exchange lists no market \"BTC/USDT\": the bot values every coin through it and cannot run "
        "without it");
  }
}

State QZBot::checkwhiteblacklist(const std::string& pairname) const {
  const std::string whitelist = to_upper(bot::setting(config, "exchange", "whitelist"));
  const std::string blacklist = to_upper(bot::setting(config, "exchange", "blacklist"));
  const std::string coin = replace_all(pairname, "/BTC", "");
  if (whitelist != "ALL" && whitelist.find(coin) == std::string::npos) return State::COINNOTALLOWED;
  if (!blacklist.empty() && blacklist.find(coin) != std::string::npos) return State::COINNOTALLOWED;
  return State::COINALLOWED;
}

// ---- candle matrices from the store ----

void QZBot::createcandlearrays(PairDict& pairs_in, const StratTimeTable& tt) {
  const std::int64_t secs = tt.candleseconds;
  const std::int64_t maxcandlecount = window_rows(tt);
  const double t = market_now();
  double rem = std::fmod(t, static_cast<double>(secs));
  if (rem < 0) rem += static_cast<double>(secs);
  const double endtime = t - rem + static_cast<double>(secs);
  const double starttime = endtime - static_cast<double>(secs * maxcandlecount);
  QZPair& btc = btc_pair(pairs_in);
  const auto ts_from = static_cast<std::int64_t>(starttime);
  const auto ts_to = static_cast<std::int64_t>(endtime);
  btc.createpricesarray(ts_from, ts_to, secs);
  std::size_t len_btccandles = 0;
  {
    const auto candles =
        db->retrieveCandleData(btc.getpairname(), starttime, endtime, static_cast<double>(secs));
    if (!candles.empty()) {
      btc.addcandledata(candles);
      btc.addbtccandledata(candles);
      len_btccandles = candles.size();
    }
  }
  partial_.clear();
  for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) {
    if (it->first == kBtcUsdt) continue;
    QZPair& pair = it.value();
    pair.createpricesarray(ts_from, ts_to, secs);
    const auto candles =
        db->retrieveCandleData(pair.getpairname(), starttime, endtime, static_cast<double>(secs));
    if (!candles.empty()) pair.addcandledata(candles);
  }
  if (len_btccandles > 0) {
    const Eigen::MatrixXd btccandles = btc.getlastbtccandles(maxcandlecount);
    for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) it.value().addbtccandledata(btccandles);
  }
}

// ---- missing candles from the exchange ----

// One pass over a pair's missing ranges. A candle that was still open when it
// was fetched stands in the matrix with its partial values and is not stored;
// once it has closed it is asked for again with the next range, so its final
// values replace the partial ones and are stored. Returns whether anything was
// missing at the start of the pass.
bool QZBot::fetch_pass(QZPair& pair, const std::string& name, const StratTimeTable& tt, const CandleSpan& w,
                       std::int64_t nowtime, const Eigen::MatrixXd* btccandles) {
  const std::int64_t secs = tt.candleseconds;
  // The matrix moves on to the window's end whatever the exchange delivers:
  // a candle it lacks stays missing (-1.0) instead of holding the pair back.
  pair.shiftcoinarray(static_cast<double>(w.endtime));
  auto& gaps = gaps_[name];
  gaps.erase(gaps.begin(), gaps.lower_bound(w.starttime));
  std::vector<TimeRange> ranges =
      without(pair.checkmissingcandles(secs, w.starttime, w.endtime), not_to_ask(name), secs);
  if (auto p = partial_.find(name); p != partial_.end()) {
    const std::int64_t open_ts = p->second;
    if (open_ts < w.starttime) {
      partial_.erase(p);
    } else if (open_ts + secs <= nowtime) {
      bool merged = false;
      for (auto& r : ranges) {
        if (r.from == open_ts + secs) {
          r.from = open_ts;
          merged = true;
          break;
        }
      }
      if (!merged) ranges.insert(ranges.begin(), TimeRange{open_ts, open_ts + secs});
    }
  }
  if (ranges.empty()) return false;
  for (const auto& range : ranges) {
    const auto count =
        static_cast<std::int64_t>(static_cast<double>(range.to - range.from) / static_cast<double>(secs));
    CandleFetch got = exchange->fetchcandles(name, tt.candlelength, static_cast<double>(range.from),
                                             static_cast<double>(count), secs);
    const CandleList rows = checked_rows(got.candles, range.from, count, secs);
    print(pyfmt("- got {} of {} candles for {}", rows.size(), count, name));
    if (got.answered) note_gaps(name, range, rows, secs);
    if (!rows.empty()) {
      CandleList closed;
      for (const auto& r : rows) {
        const auto ts = static_cast<std::int64_t>(r[0]);
        if (ts + secs <= nowtime) {
          closed.push_back(r);
          if (auto p = partial_.find(name); p != partial_.end() && p->second == ts) partial_.erase(p);
        } else {
          partial_[name] = ts;
        }
      }
      if (!closed.empty()) store_writes_->candles(name, closed, static_cast<double>(secs), got.source);
      pair.addcandledata(rows);
      if (btccandles) {
        pair.addbtccandledata(*btccandles);
      } else {
        pair.addbtccandledata(rows);
      }
    }
    if (btccandles && bot::dbg_module >= 1) flush_stdout();
  }
  return true;
}

std::set<std::int64_t> QZBot::not_to_ask(const std::string& name) const {
  std::set<std::int64_t> out;
  auto it = gaps_.find(name);
  if (it == gaps_.end()) return out;
  for (const auto& [t, gap] : it->second) {
    if (gap.left || gap.first_call == candle_calls_) out.insert(t);
  }
  return out;
}

void QZBot::note_gaps(const std::string& name, const TimeRange& range, const CandleList& rows,
                      std::int64_t secs) {
  std::set<std::int64_t> delivered;
  for (const auto& r : rows) delivered.insert(static_cast<std::int64_t>(r[0]));
  auto& gaps = gaps_[name];
  for (std::int64_t t = range.from; t < range.to; t += secs) {
    if (delivered.count(t) != 0) {
      gaps.erase(t);
      continue;
    }
    auto [it, fresh] = gaps.try_emplace(t, CandleGap{candle_calls_, false});
    if (fresh || it->second.left || it->second.first_call == candle_calls_) continue;
    it->second.left = true;
    if (auto p = partial_.find(name); p != partial_.end() && p->second == t) partial_.erase(p);
    const std::string line = pyfmt("- {0:s}: the exchange has no candle at {1:s}, left missing", name,
                                   format_localtime(t, "%Y-%m-%d %H:%M:%S"));
    print(line);
    logger("qzbot")->warn("{}", line);
  }
}

void QZBot::getpairscandles(PairDict& pairs_in, const StratTimeTable& tt) {
  ++candle_calls_;
  if (bot::dbg_module >= 2) {
    print(pyfmt("\n{}  -  DBG  getpairscandles: startup",
                format_localtime(static_cast<std::int64_t>(env_.clock->now()), "%Y%m%d_%H:%M:%S")));
  }
  const std::int64_t secs = tt.candleseconds;
  const std::int64_t maxcandlecount = window_rows(tt);
  const auto nowtime = static_cast<std::int64_t>(std::floor(market_now()));
  const CandleSpan w = candle_window(static_cast<double>(nowtime), secs, maxcandlecount);
  print(pyfmt("- fetching {} candles for intervall {} for all {} coins", maxcandlecount, tt.candlelength,
              pairs_in.size()));
  print("\n  sorry, but this takes a while ...\n");
  logger("qzbot")->info("{}",
                        pyfmt("- fetching {} candles for intervall {}", maxcandlecount, tt.candlelength));

  QZPair& btc = btc_pair(pairs_in);
  // "BTC/USDT" gets a bounded number of passes too: a range that no source
  // fills must not hold the bot forever; the next call tries again.
  for (int pass = 0; pass < btc_try_max; ++pass) {
    if (!fetch_pass(btc, kBtcUsdt, tt, w, nowtime, nullptr)) break;
  }
  const auto still =
      without(btc.checkmissingcandles(secs, w.starttime, w.endtime), not_to_ask(kBtcUsdt), secs);
  if (!still.empty()) {
    const std::string line =
        pyfmt("- BTC/USDT still misses candles from {} to {} after {} tries; trying again at the next call",
              format_localtime(still.front().from, "%Y-%m-%d %H:%M:%S"),
              format_localtime(still.back().to, "%Y-%m-%d %H:%M:%S"), btc_try_max);
    print(line);
    logger("qzbot")->warn("{}", line);
  }
  const auto wanted = static_cast<std::int64_t>(static_cast<double>(w.endtime + secs - w.starttime) /
                                                static_cast<double>(secs));
  const Eigen::MatrixXd btccandles = btc.getlastbtccandles(wanted);
  if (bot::dbg_module >= 2) print("\nNow creating all USDT prices ...\n");

  for (auto it = pairs_in.begin(); it != pairs_in.end(); ++it) {
    if (it->first == kBtcUsdt) {
      it.value().addbtccandledata(btccandles);
      continue;
    }
    for (int pass = 0; pass < try_max; ++pass) {
      if (!fetch_pass(it.value(), it->first, tt, w, nowtime, &btccandles)) break;
    }
  }
  print("\n  done\n\n");
  flush_stdout();
  if (bot::dbg_module >= 2) {
    print(pyfmt("DBG  getpairscandles: finished ({})",
                format_localtime(static_cast<std::int64_t>(env_.clock->now()), "%Y%m%d_%H:%M:%S")));
  }
}

// ---- liquidity limits ----

void QZBot::checkmedianslimits(int verbose) {
  const std::string heading = "\nChecking pairs for volume and price minimum limits:";
  // With the pairs' own debug lines (level 4 and up) every line is printed as
  // it comes, under the heading. Otherwise the excluded pairs are gathered
  // first, so that a check where every pair passes says so on the heading's
  // line instead of leaving it bare.
  const bool as_they_come = verbose == 1 && pairs::dbg_module >= 4;
  if (as_they_come) print(heading);
  std::vector<std::string> excluded;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    const std::string& volume_min = bot::setting(config, "common", "volume_min");
    const std::string& price_min = bot::setting(config, "common", "price_min");
    const double vmin = to_float(volume_min, "volume_min");
    const double pmin = to_float(price_min, "price_min");
    QZPair& pair = it.value();
    pair.checkmedians(vmin, pmin, timetable->candleseconds);
    if (verbose == 1 && !pair.allowbuy) {
      std::string line =
          pyfmt("- exclude - pair {} with mean volume {} and mean price {} below limits ({}/{})", it->first,
                pair.medianvolume, pair.medianprice, volume_min, price_min);
      if (as_they_come) {
        print(line);
      } else {
        excluded.push_back(std::move(line));
      }
    }
  }
  if (verbose != 1) return;
  if (!as_they_come && excluded.empty()) {
    print(pairs.size() == 1 ? heading + " the one pair passes"
                            : pyfmt("{} all {} pairs pass", heading, pairs.size()));
  } else if (!as_they_come) {
    print(heading);
    for (const std::string& line : excluded) print(line);
  }
  print("");
}

// ---- held pairs ----

PairList QZBot::getownedpairslist() {
  PairList owned;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    QZPair& pair = it.value();
    if (pair.getamount() > 0.0 || pair.getpairname() == kBtcUsdt) owned.push_back(&pair);
  }
  return owned;
}

}  // namespace qz
