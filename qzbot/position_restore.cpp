// At start-up, the held coins' position from the coin-data store: a restart
// must not loosen a trailing stop (its all-time high would start again at
// today's price) or switch off the side take-profit (it needs the buy price).
#include <cmath>
#include <optional>

#include "qzbot/qzbot.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// A stored price: a number not below 0; none when the field is missing. A
// value that is no such number is named and left out.
std::optional<double> stored_price(const OrderedMap<std::string, Value>& stored, const std::string& pairname,
                                   const std::string& field) {
  auto it = stored.find(field);
  if (it == stored.end() || it->second.is_none()) return std::nullopt;
  std::optional<double> price;
  try {
    price = it->second.to_float(field);
  } catch (const ConversionError&) {
  }
  if (price && std::isfinite(*price) && *price >= 0.0) return price;
  const std::string text = pyfmt("warning - stored {} of {} is no price: '{}', not restored", field, pairname,
                                 strip_control(it->second.to_text()));
  print(text);
  logger("qzbot")->warn("{}", text);
  return std::nullopt;
}

}  // namespace

void QZBot::restore_positions() {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    QZPair& pair = it.value();
    // The stored values of a coin no longer held (nothing, or dust a sale
    // left) are those of an old position.
    if (!held_for_high(pair)) continue;
    const OrderedMap<std::string, Value> stored = db->retrieveCoinData(it->first);
    if (stored.empty()) continue;  // an older store or a new coin: today's price starts the high
    const std::optional<double> ath = stored_price(stored, it->first, "ath");
    const std::optional<double> buyprice = stored_price(stored, it->first, "buyprice");
    if (ath) pair.setath(*ath);  // the higher of the stored and the current
    if (buyprice) {
      PairData restored;
      restored.insert_or_assign("buyprice", Value(*buyprice));
      pair.setpairdata(restored);  // the buy price alone; the high stays as set above
    }
    const std::string text = pyfmt("{}: position restored from the store: ath {}, buyprice {}", it->first,
                                   pair.getath(), pair.getbuyprice());
    print(text);
    logger("qzbot")->info("{}", text);
  }
}

}  // namespace qz
