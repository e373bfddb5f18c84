// Stand-in for the simulated fills until the data layer lands.
#include "qzbacktest/pending_data_layer.h"
#include <algorithm>
#include "qzhelper/pyformat.h"
namespace qz::backtest {
std::pair<std::vector<std::string>, double> executeOrders(double balance_usdt, PairDict& pairsdict,
                                                          const OrderList& tradeorders, CoinResults& coin_results,
                                                          RunState& run) {
  TradeStats& t = run.stats;
  std::vector<std::string> s_results;
  QZPair& btcpair = pairsdict.at("BTC/USDT");
  double btc_cur_amount = btcpair.getamount();
  double btc_cur_value = btc_cur_amount * btcpair.getbuyprice();
  for (const TradeOrder& o : tradeorders) {
    std::string pairname = o.orderpairname, ordertype = o.ordertype;
    double orderamount = o.orderamount, ordercosts = o.ordercosts;
    QZPair& onepair = pairsdict.at(pairname);
    const double coinamount = onepair.getamount();
    const auto lp = onepair.getlastprices();
    const double btcamount = btcpair.getamount();
    const double btcprice_usdt = btcpair.getlastprices().price_usdt;
    const bool isbtc = pairname == "BTC/USDT";
    if (ordertype == "sell" && orderamount <= 0) orderamount = coinamount;
    if (ordercosts <= 0) ordercosts = orderamount * (isbtc ? btcprice_usdt : lp.price_btc);
    else if (orderamount <= 0) orderamount = ordercosts / (isbtc ? btcprice_usdt : lp.price_btc);
    auto book = [&](double gain) {
      CoinResult& r = coin_results.at(pairname);
      if (gain >= 0.0) { t.sum_win += gain; t.no_wintrades += 1; r.win += gain; }
      else { t.sum_loss -= gain; r.loss += gain; }
      r.total += gain; r.trades += 1; t.no_alltrades += 1;
    };
    if (ordertype == "buy" && isbtc) {
      if (orderamount <= 0 || orderamount * btcprice_usdt > balance_usdt) orderamount = balance_usdt / btcprice_usdt;
      balance_usdt -= orderamount * btcprice_usdt;
      const double n = (1.0 - run.fees()) * orderamount;
      t.sum_loss += run.fees() * orderamount * btcprice_usdt;
      btc_cur_amount += n; btc_cur_value += orderamount * btcprice_usdt;
      s_results.push_back(pyfmt("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:5.3f}", n, orderamount, pairname, orderamount * btcprice_usdt));
    } else if (ordertype == "buy") {
      if (orderamount <= 0) orderamount = ordercosts / lp.price_btc;
      else if (orderamount * lp.price_btc > btcamount) orderamount = btcamount / lp.price_btc;
      const double n = (1.0 - run.fees() - run.spread()) * orderamount;
      t.sum_loss += (run.fees() + run.spread()) * orderamount * lp.price_usdt;
      btc_cur_amount -= orderamount * lp.price_btc; btc_cur_value -= orderamount * lp.price_btc * btcprice_usdt;
      onepair.setamount(coinamount + n); onepair.setbuyprice(lp.price_usdt);
      s_results.push_back(pyfmt("bought {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.3f})", n, orderamount, pairname, orderamount * lp.price_btc, orderamount * lp.price_usdt));
    } else if (ordertype == "sell" && isbtc) {
      if (orderamount > btcamount) orderamount = btcamount;
      const double n = (1.0 - run.fees()) * orderamount;
      balance_usdt += n * btcprice_usdt;
      const double avg = btc_cur_amount == 0.0 ? 0.0 : btc_cur_value / btc_cur_amount;
      const double gain = n * btcprice_usdt - orderamount * avg;
      book(gain);
      btc_cur_value -= avg * orderamount; btc_cur_amount -= orderamount;
      s_results.push_back(pyfmt("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for ${3:6.3f} - gain ${4:5.3f}", n, orderamount, pairname, n * btcprice_usdt, gain));
    } else if (ordertype == "sell") {
      if (orderamount > coinamount) orderamount = coinamount;
      const double n = (1.0 - run.fees() - run.spread()) * orderamount;
      const double gain = n * lp.price_usdt - orderamount * onepair.getbuyprice();
      book(gain);
      onepair.setamount(onepair.getamount() - orderamount);
      btc_cur_value += n * lp.price_btc * btcprice_usdt; btc_cur_amount += n * lp.price_btc;
      s_results.push_back(pyfmt("sold {0:6.4f} of planned amount of {1:6.4f} {2:s} for {3:9.7f} (${4:6.2f}) - gain ${5:5.3f}", n, orderamount, pairname, n * lp.price_btc, n * lp.price_usdt, gain));
    }
    btcpair.setamount(btc_cur_amount);
    btcpair.setbuyprice(btc_cur_amount == 0.0 ? 0.0 : btc_cur_value / btc_cur_amount);
  }
  return {s_results, balance_usdt};
}
std::string checkequity(const PairList& pairslist, double balance_usdt, RunState& run) {
  double equity = balance_usdt;
  std::string coins;
  for (const QZPair* p : pairslist) {
    if (p->getamount() > 0) {
      const double v = p->getamount() * p->getlastprices().price_usdt;
      equity += v;
      coins += pyfmt("{0:s} ${1:.0f}  ", p->getcoinname(), v);
    }
  }
  if (coins.empty()) coins = "--- no coins ---";
  run.equity = equity;
  return pyfmt("current equity: ${0:.2f}, current coins: {1:s}", equity, coins);
}
PairList getownedpairslist(const PairList& coinlist) {
  PairList r;
  for (QZPair* p : coinlist) if (p->getamount() > 0.0 || p->getpairname() == "BTC/USDT") r.push_back(p);
  return r;
}
std::vector<CoinResult*> cr_sort(CoinResults& coin_results) {
  std::vector<CoinResult*> v;
  for (auto it = coin_results.begin(); it != coin_results.end(); ++it) v.push_back(&it.value());
  std::stable_sort(v.begin(), v.end(), [](const CoinResult* a, const CoinResult* b) { return a->total < b->total; });
  std::reverse(v.begin(), v.end());
  return v;
}
}  // namespace qz::backtest
