// At start-up, the held coins' position from the coin-data store: a restart
// must not loosen a trailing stop (its all-time high would start again at
// today's price, without the candles the bot did not see while it was down)
// or switch off the side take-profit (it needs the buy price).
#include <cmath>
#include <cstdint>
#include <optional>

#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A stored number not below 0 (and, for a time, below 1e15 s); none when the
// field is missing or None. A value that is no such number is named (as no
// `kind`) and left out.
std::optional<double> stored_number(const OrderedMap<std::string, Value>& stored, const std::string& pairname,
                                    const std::string& field, const char* kind) {
  auto it = stored.find(field);
  if (it == stored.end() || it->second.is_none()) return std::nullopt;
  std::optional<double> number;
  try {
    number = it->second.to_float(field);
  } catch (const ConversionError&) {
  }
  const bool time = std::string(kind) == "time";
  if (number && std::isfinite(*number) && *number >= 0.0 && (!time || *number < 1e15)) return number;
  const std::string text = pyfmt("warning - stored {} of {} is no {}: '{}', not restored", field, pairname,
                                 kind, strip_control(it->second.to_text()));
  print(text);
  logger("qzbot")->warn("{}", text);
  return std::nullopt;
}

}  // namespace

void QZBot::restore_positions(bool paper_positions) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    QZPair& pair = it.value();
    // The stored values of a coin no longer held (nothing, or dust a sale
    // left) are those of an old position.
    if (!held_for_high(pair)) continue;
    const OrderedMap<std::string, Value> stored = db->retrieveCoinData(it->first);
    if (stored.empty()) continue;  // an older store or a new coin: today's price starts the high
    // A paper run's are left as the setting-aside would have left them: none.
    const std::optional<double> ath =
        paper_positions ? std::nullopt : stored_number(stored, it->first, "ath", "price");
    const std::optional<double> buyprice =
        paper_positions ? std::nullopt : stored_number(stored, it->first, "buyprice", "price");
    if (ath) pair.setath(*ath);  // the higher of the stored and the current
    if (buyprice) {
      PairData restored;
      restored.insert_or_assign("buyprice", Value(*buyprice));
      pair.setpairdata(restored);  // the buy price alone; the high stays as set above
    }
    if (ath && *ath > 0.0) {
      // The stored high counts the candles from its first one up to its
      // store; the candles after it (the bot was down) and those it never
      // got (the exchange did not give them) raise it now. A store without
      // the first candle (written before the bot kept it, or in the run that
      // bought the coin) counts from the candle it was stored in.
      std::optional<double> since = stored_number(stored, it->first, "athsince", "time");
      if (!since) {
        if (const std::optional<double> at = db->retrieveCoinDataTime(it->first, "ath")) {
          const auto secs = static_cast<double>(timetable->candleseconds);
          since = std::floor(*at / secs) * secs;
        }
      }
      if (since) raise_high_from(it->first, pair, static_cast<std::int64_t>(*since));
    }
    const std::string text = pyfmt("{}: position restored from the store: ath {}, buyprice {}", it->first,
                                   pair.getath(), pair.getbuyprice());
    print(text);
    logger("qzbot")->info("{}", text);
  }
}

}  // namespace qz
