/*
 * Buffers candles by pair and source and tries to write the whole buffer each time. The first
 * failed write sets failure_, and further writes are then skipped. end_run() hands that failure
 * out and clears it, so the next run tries again.
 */
#include "qzbot/internal/store_writes.h"

#include <cmath>
#include <exception>

#include "qzbot/internal/failure_notices.h"
#include "qzbot/internal/step_failure.h"

namespace qz::bot {

template <class Fn>
bool StoreWrites::attempt(Fn&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception&) {
    failure_ = report_step_failure("Caught an exception while writing the store", std::current_exception(),
                                   kStoreWrite);
    return false;
  }
}

void StoreWrites::candles(const std::string& pairname, const QZDatabase::CandleList& rows, double period,
                          const std::string& source) {
  Kept& k = kept_[{pairname, source}];
  k.period = period;
  k.source = source;
  for (const QZDatabase::CandleValues& row : rows) {
    // Keyed by time, a row sent again replaces the kept one; casting NaN or infinity to an integer
    // would be undefined.
    if (!row.empty() && std::isfinite(row[0])) k.rows[static_cast<std::int64_t>(row[0])] = row;
  }
  while (k.rows.size() > keep_rows_) k.rows.erase(k.rows.begin());
  if (!failure_) flush();
}

bool StoreWrites::flush() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    QZDatabase::CandleList list;
    list.reserve(it->second.rows.size());
    for (const auto& [time, row] : it->second.rows) list.push_back(row);
    const std::string& pairname = it->first.first;
    if (!list.empty() &&
        !attempt([&] { db_.storeCandleData(pairname, list, it->second.period, it->second.source); })) {
      return false;
    }
    // Reached after a successful write or for an empty entry; a failure returns earlier, so that
    // pair and those after it stay kept.
    it = kept_.erase(it);
  }
  return true;
}

void StoreWrites::coindata(const QZDatabase::CoinData& data, double time_now) {
  if (failure_) return;
  attempt([&] { db_.storeCoinData(data, time_now); });
}

void StoreWrites::paper_account(const QZDatabase::PaperAccount& account) {
  if (failure_) return;
  attempt([&] { db_.storePaperAccount(account); });
}

std::optional<Failure> StoreWrites::end_run() {
  if (!failure_ && !kept_.empty()) flush();
  std::optional<Failure> out = std::move(failure_);
  // A moved-from optional still holds a value, so without this reset the next run would skip its
  // writes.
  failure_.reset();
  return out;
}

std::size_t StoreWrites::kept_rows() const {
  std::size_t n = 0;
  for (const auto& [key, k] : kept_) n += k.rows.size();
  return n;
}

}  // namespace qz::bot
