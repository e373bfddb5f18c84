// The order-book walk: prices one order against its pair's book.
#include <cmath>
#include <stdexcept>

#include "qzexchange/qzexchange.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The fault of one side: `rising` for asks, falling for bids.
std::string side_fault(const std::vector<BookLevel>& levels, const char* name, bool rising) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double price = levels[i][0];
    const double amount = levels[i][1];
    if (!std::isfinite(price) || !(price > 0.0)) return pyfmt("{} {} has price {}", name, i + 1, price);
    if (!std::isfinite(amount) || !(amount > 0.0)) return pyfmt("{} {} has amount {}", name, i + 1, amount);
    if (i > 0 && (rising ? price < levels[i - 1][0] : price > levels[i - 1][0])) {
      return pyfmt("{} {} at {} is out of order after {}", name, i + 1, price, levels[i - 1][0]);
    }
  }
  return "";
}

}  // namespace

std::string orderbook_fault(const OrderBook& book) {
  std::string fault = side_fault(book.asks, "ask", true);
  if (fault.empty()) fault = side_fault(book.bids, "bid", false);
  if (fault.empty() && !book.asks.empty() && !book.bids.empty() && book.bids[0][0] >= book.asks[0][0]) {
    fault = pyfmt("crossed: best bid {} is at or above best ask {}", book.bids[0][0], book.asks[0][0]);
  }
  return fault;
}

std::string orderbook_fault(const OrderBook& book, std::optional<Side> side) {
  if (side == Side::buy && book.asks.empty()) return "no asks";
  if (side == Side::sell && book.bids.empty()) return "no bids";
  return orderbook_fault(book);
}

BookCheck QZExchange::checkorderbook(const OrderBook& myorderbook, const TradeOrder& oneorder) const {
  if (dbg_module_ >= 2) print("\nDBG  checkorderbook: startup");
  const std::string& pairname = oneorder.orderpairname;
  const std::string& ordertype = oneorder.ordertype;
  const std::optional<Side> order_side = oneorder.side();
  const double orderprice = oneorder.orderprice;
  const double maxspread = to_float(cfg("maxspread"), "maxspread");
  double newprice = -1.0;
  double real_spread = 9.9999999;
  const double amount = oneorder.orderamount == 0.0 ? 0.00001 : oneorder.orderamount;
  if (dbg_module_ >= 4) {
    print(pyfmt("DBG  checkorderbook: order: coin {}, type {}, amount {}, price {}", pairname, ordertype,
                amount, orderprice));
  }
  double sumvol = 0.0;
  double sumprice = 0.0;
  const std::vector<BookLevel>* side = nullptr;
  if (order_side) side = *order_side == Side::buy ? &myorderbook.asks : &myorderbook.bids;
  if (side != nullptr) {
    const bool buy = order_side == Side::buy;
    if (side->empty()) {
      throw std::runtime_error(
          pyfmt("checkorderbook: the order book of {} has no {}", pairname, buy ? "asks" : "bids"));
    }
    // A level that is no price or no amount would walk to a wrong price.
    const std::string fault = side_fault(*side, buy ? "ask" : "bid", buy);
    if (!fault.empty()) {
      throw std::invalid_argument(
          pyfmt("checkorderbook: the order book of {} is unusable: {}", pairname, fault));
    }
    for (const BookLevel& level : *side) {
      const double price = level[0];
      const double vol = level[1];
      if (sumvol + vol < amount) {
        sumvol += vol;
        sumprice += vol * price;
      } else if (sumvol + vol >= amount) {
        const double part = amount - sumvol;
        sumvol += part;
        sumprice += part * price;
        newprice = price;
        break;
      }
    }
  }
  if (orderprice != 0.0) {
    if (sumvol == 0.0)
      throw std::domain_error(
          pyfmt("checkorderbook: nothing of {} walked for a {} order", pairname, ordertype));
    real_spread = std::fabs((sumprice / sumvol - orderprice) / orderprice);
  }
  if (dbg_module_ >= 4) {
    print("DBG checkorderbook:");
    if (sumvol >= amount && real_spread < maxspread) {
      print("DBG   ok - within limits:");
      print(pyfmt("DBG - orderamount = {}", amount));
      print(pyfmt("DBG - real spread = {0:4.2f}%", 100 * real_spread));
    } else {
      print("DBG   no - limits exceeded:");
      print(pyfmt("DBG - get amount = {}", sumvol));
      print(pyfmt("DBG - get spread = {0:4.2f}%", 100 * real_spread));
    }
  }
  if (dbg_module_ >= 2) print("DBG  checkorderbook: finished");
  return {real_spread, sumvol, newprice};
}

}  // namespace qz
