// The request limits each exchange publishes, and what every request the
// client makes counts against them: the tables the client's limiter keeps
// (RestExchange::send), one per exchange.
//
//   const qz::LimitTable& t = qz::binance_limits();
//   t.charges("POST", "/api/v3/order", {})
//     // {{"REQUEST_WEIGHT", 1}, {"ORDERS_10S", 1}, {"ORDERS_1D", 1}}
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qz {

// Query or form parameters, in the order they are sent.
using Params = std::vector<std::pair<std::string, std::string>>;

// At most `capacity` within any `window_seconds`. `used_header` names the
// answer header in which the exchange tells how much of it is used ("" when
// it tells none). `left_header` and `reset_header` name those in which it
// tells, in the answer to a request that counted against the limit, how
// much is left of its window and in how many milliseconds that ends (both
// or neither).
struct PublishedLimit {
  std::string name;
  double capacity;
  double window_seconds;
  std::string used_header;
  std::string left_header = "";
  std::string reset_header = "";
};

// What one request counts against each limit, by the limit's name.
using LimitCharges = std::vector<std::pair<std::string, double>>;

struct LimitTable {
  std::vector<PublishedLimit> limits;
  // What a request of `method` on `path` with `query` counts; empty for a
  // request the table does not know (the caller's own weight then counts
  // against the first limit).
  std::function<LimitCharges(const std::string& method, const std::string& path, const Params& query)>
      charges;
};

const LimitTable& binance_limits();
const LimitTable& kucoin_limits();

}  // namespace qz
