// Steps both simulated executions share: reading an order's pair and prices,
// the debug lines, the sell default and the completion of amount and costs,
// and the checks that keep a fill from trading nothing or at no price.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzhelper/side.h"
#include "qzhelper/tradeorder.h"
#include "qzstrat_base/strategy.h"

namespace qz::backtest::internal {

inline constexpr const char* kBtcPair = "BTC/USDT";

// The copied fields of one order and what it reads of its two pairs.
struct OrderView {
  std::string pairname;
  std::string ordertype;     // for the lines only
  std::optional<Side> side;  // none for a text other than "buy" and "sell": no fill
  double orderamount = 0.0;
  double orderprice = 0.0;
  double ordercosts = 0.0;
  QZPair* onepair = nullptr;
  QZPair* btcpair = nullptr;
  double coinamount = 0.0;
  double coinprice_btc = 0.0;
  double coinprice_usdt = 0.0;
  double btcamount = 0.0;
  double btcprice_usdt = 0.0;

  bool is_btc() const { return pairname == kBtcPair; }
  bool is_fill() const { return side.has_value(); }
};

// The pair of `name`; std::out_of_range naming it when the map lacks it.
QZPair& pair_at(PairDict& pairsdict, const std::string& name);

// Copies the order, reads both pairs and prints the first two debug lines.
OrderView read_order(const TradeOrder& order, PairDict& pairsdict);

// Why the order cannot be filled, as its result line; no value when it can.
// Checked before the amount is completed from the costs, so nothing is ever
// divided by a price that is not positive.
std::optional<std::string> refuse_pair_or_price(const OrderView& o, const RunState& run);

// The sell default and the completion of amount and costs, then the third
// debug line. Needs positive prices (refuse_pair_or_price).
void complete_amounts(OrderView& o);

// Which of the four fills an order gets; kNone for a type other than "buy"
// and "sell".
enum class Fill { kNone, kBuyBtc, kBuyCoin, kSellBtc, kSellCoin };

struct PlannedFill {
  Fill fill = Fill::kNone;
  double neworderamount = 0.0;  // received after the fee (and for coins the spread)
  // The line of a fill whose amount is not positive; it changes nothing.
  std::optional<std::string> refused;
};

// Caps the order's amount to what the free balance, the BTC held or the
// holding allows (after complete_amounts) and works out what it receives.
PlannedFill plan_fill(OrderView& o, double balance_usdt, double fees, double spread);

// Everything before a fill: the pair and price checks, the completion of the
// amounts and the caps. Appends the line of an order that is not filled to
// `lines`; gives the fill to make, or no value.
std::optional<PlannedFill> prepare_fill(OrderView& o, const RunState& run, double balance_usdt,
                                        std::vector<std::string>& lines);

// A holding after a fill took `moved` from `before` (or added it): `rest`, or
// 0.0 when the rest is within rounding of zero.
//
// What a fill moves is a product or quotient of a holding and a price, and
// each such step rounds by at most half a unit in the last place (2^-53
// relative). A buy capped to all the BTC a takes (a / p) * p, which differs
// from a by up to two such roundings, 2^-52 * a; subtracting it is exact, so
// the rest is at most 2^-52 * a and of either sign. A rest no larger than
// 8 x 2^-52 (about 1.8e-15) of the larger of the two amounts is therefore
// rounding, not a holding: nothing is left, and a cost basis divided by it
// would be noise. Any rest an order means to leave is many orders of
// magnitude larger.
double drop_dust(double rest, double before, double moved);

// "DBG       order ..." / "DBG  done order ..." (level 2 and more).
void print_order_line(const char* label, const OrderView& o);

}  // namespace qz::backtest::internal
