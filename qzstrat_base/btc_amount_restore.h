// Puts the BTC amount of "BTC/USDT" back on every way out of a strategy check,
// errors included: the passes book planned BTC on it so that the buy pass
// counts with it, but the holdings change only when the orders are executed.
//
//   const qz::BtcAmountRestore restore(btcpair);
//   double balance_btc = restore.saved();
#pragma once

#include "qzpairs/qzpair.h"

namespace qz {

class BtcAmountRestore {
 public:
  explicit BtcAmountRestore(QZPair& btcpair) : btcpair_(btcpair), saved_(btcpair.getamount()) {}
  ~BtcAmountRestore() { btcpair_.setamount(saved_); }
  BtcAmountRestore(const BtcAmountRestore&) = delete;
  BtcAmountRestore& operator=(const BtcAmountRestore&) = delete;
  double saved() const { return saved_; }

 private:
  QZPair& btcpair_;
  double saved_;
};

}  // namespace qz
