#include "qzpairs/qzpair.h"

#include <cstring>
#include <stdexcept>

#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

std::string coinname_of(const std::string& pairname) {
  if (ends_with(pairname, "/USDT")) return replace_all(pairname, "/USDT", "");
  if (ends_with(pairname, "/BTC")) return replace_all(pairname, "/BTC", "");
  return pairname;
}

QZPair::QZPair(std::string myname, std::int64_t len_max) : name(std::move(myname)) {
  if (len_max < 0) {
    throw std::invalid_argument(pyfmt("QZPair {}: len_max must not be negative, got {}", name, len_max));
  }
  coinname_ = coinname_of(name);
  coinarraysize = len_max;
  new_matrix(len_max, 0.0);
}

CandleView QZPair::coinarray() const { return CandleView(buf_.data() + first_ * 8, rows_, 8); }

bool QZPair::is_btc() const { return name == "BTC/USDT"; }

void QZPair::new_matrix(Eigen::Index rows, double fill, Eigen::Index spare_rows) {
  buf_.assign(static_cast<std::size_t>((rows + spare_rows) * 8), fill);
  first_ = 0;
  rows_ = rows;
  has_matrix_ = true;
}

double* QZPair::roll_one() {
  const Eigen::Index cap_rows = static_cast<Eigen::Index>(buf_.size() / 8);
  double old_first[8];
  std::memcpy(old_first, row_ptr(0), sizeof old_first);
  if (first_ + rows_ < cap_rows) {
    ++first_;
  } else {
    // Out of spare rows: move the window to the front once. With at least as
    // many spare rows as window rows this costs less than one row per roll.
    std::memmove(buf_.data(), row_ptr(1), static_cast<std::size_t>((rows_ - 1) * 8) * sizeof(double));
    first_ = 0;
  }
  double* last = row_ptr(rows_ - 1);
  std::memcpy(last, old_first, sizeof old_first);
  return last;
}

void QZPair::setdebug(const Value& debug) {
  // Beyond the range of int a level is as chatty (or as quiet) as it gets.
  pairs::dbg_module.set_clamped(debug.to_int("debug_qzpairs"));
}

int QZPair::getdebug() { return pairs::dbg_module; }

void QZPair::clear() {
  medianvolume = 0.0;
  medianprice = 0.0;
  newestindex_ = -1;
  allowbuy = false;
  donttrade_ = false;
  // The storage stays allocated: a backtest fills the same pairs again at the
  // start of every run, and handing a year of candles back to the system each
  // time makes every run fault all of it in anew.
  buf_.clear();
  first_ = 0;
  rows_ = 0;
  has_matrix_ = false;
  period_ = -1;
  ts_start_ = -1;
  ts_end_ = -1;
  buyinfo_.clear();
  sellinfo_.clear();
}

void QZPair::setamount(double newamount) {
  coinamount_ = newamount;
  if (newamount == 0.0) {
    coinamount_ori_ = 0.0;
  } else if (newamount > coinamount_ori_) {
    coinamount_ori_ = newamount;
  }
}

void QZPair::setbuyprice(double buyprice) {
  buyprice_ = buyprice;
  if (buyprice > ath_) ath_ = buyprice;
}

void QZPair::setath(double newath) {
  if (newath > ath_) ath_ = newath;
}

PairData QZPair::getpairdata() const {
  PairData data;
  data.insert({"pairname", Value(name)});
  data.insert({"ath", Value(ath_)});
  data.insert({"buyprice", Value(buyprice_)});
  data.insert({"buyinfo", Value(buyinfo_)});
  data.insert({"sellinfo", Value(sellinfo_)});
  return data;
}

void QZPair::setpairdata(const PairData& coindata) {
  if (auto it = coindata.find("ath"); it != coindata.end()) ath_ = it->second.to_float("ath");
  if (auto it = coindata.find("buyprice"); it != coindata.end()) buyprice_ = it->second.to_float("buyprice");
  if (auto it = coindata.find("buyinfo"); it != coindata.end()) buyinfo_ = it->second.to_text();
  if (auto it = coindata.find("sellinfo"); it != coindata.end()) sellinfo_ = it->second.to_text();
}

void QZPair::print_columns_0_to_2() const {
  std::string text = "[";
  for (Eigen::Index r = 0; r < rows_; ++r) {
    if (r > 0) text += "\n ";
    text += pyfmt("[{}, {}, {}]", cell(r, 0), cell(r, 1), cell(r, 2));
  }
  text += "]";
  print(text);
}

}  // namespace qz
