#include "qzhelper/orderlist.h"

#include <optional>

#include "qzhelper/console.h"
#include "qzhelper/helperdebug.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/side.h"
#include "qzhelper/strings.h"

namespace qz {

namespace {

// The coin of a pair traded against USDT or BTC ("/USDT" is tested first, so
// "BTC/USDT" gives BTC); nothing for any other market.
std::optional<std::string> coin_of(const std::string& pairname) {
  for (const char* market : {"/USDT", "/BTC"})
    if (pairname.find(market) != std::string::npos) return replace_all(pairname, market, "");
  return std::nullopt;
}

void drop_trailing_separator(std::string& part) {
  if (ends_with(part, ", ")) part.resize(part.size() - 2);
}

}  // namespace

std::string hlp_orderlist2str(const OrderList& orderlist) {
  // Only level 1 prints: higher levels are for other, chattier output.
  const bool debug = helper::dbg_module == 1;
  std::string sells;
  std::string buys;

  for (const TradeOrder& order : orderlist) {
    if (debug) {
      print("Order:");
      print(pyfmt("- pairname:    {}", order.orderpairname));
      print(pyfmt("- ordertype:   {}", order.ordertype));
      print(pyfmt("- orderamount: {}", order.orderamount));
      print(pyfmt("- orderprice:  {}", order.orderprice));
      print(pyfmt("- ordercosts:  {}", order.ordercosts));
      print(pyfmt("- flags: {}", order.flags));
    }
    const std::string pairname = to_upper(order.orderpairname);
    // The summary takes the side in any case ("BUY" is listed as a buy),
    // where TradeOrder::side, which the executors read, does not.
    const std::optional<Side> side = side_of(to_lower(order.ordertype));
    std::string* part = side == Side::buy ? &buys : side == Side::sell ? &sells : nullptr;
    if (part == nullptr) continue;
    if (auto coin = coin_of(pairname)) *part += pyfmt("{0:s}, ", *coin);
  }

  drop_trailing_separator(buys);
  drop_trailing_separator(sells);

  std::string result;
  if (!sells.empty()) {
    result = "sells: " + sells;
    if (!buys.empty()) result += "  ";
  }
  if (!buys.empty()) result += "buys: " + buys;
  if (result.empty()) result = "-- no orders --";

  if (debug && !orderlist.empty()) {
    print("Result:");
    print(pyfmt("s_sells:   {}", sells));
    print(pyfmt("s_buys:    {}", buys));
    print(pyfmt("s_orders:  {}", result));
  }
  return result;
}

}  // namespace qz
