// Uniform, bounds-checked access to candle rows given as a list of rows or as
// an Eigen matrix, for the operations that take either.
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "qzhelper/pyformat.h"
#include "qzpairs/qzpair.h"

namespace qz::pairs_internal {

class ListRows {
 public:
  explicit ListRows(const CandleList& rows) : rows_(rows) {}
  std::size_t size() const { return rows_.size(); }
  std::size_t width(std::size_t i) const { return rows_[i].size(); }
  double raw(std::size_t i, std::size_t k) const { return rows_[i][k]; }

 private:
  const CandleList& rows_;
};

class MatrixRows {
 public:
  explicit MatrixRows(const Eigen::Ref<const Eigen::MatrixXd>& rows) : rows_(rows) {}
  std::size_t size() const { return static_cast<std::size_t>(rows_.rows()); }
  std::size_t width(std::size_t) const { return static_cast<std::size_t>(rows_.cols()); }
  double raw(std::size_t i, std::size_t k) const {
    return rows_(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k));
  }

 private:
  const Eigen::Ref<const Eigen::MatrixXd>& rows_;
};

class StructRows {
 public:
  explicit StructRows(const std::vector<CandleRow>& rows) : rows_(rows) {}
  std::size_t size() const { return rows_.size(); }
  std::size_t width(std::size_t) const { return 6; }
  double raw(std::size_t i, std::size_t k) const {
    const CandleRow& r = rows_[i];
    switch (k) {
      case 0:
        return static_cast<double>(r.time);
      case 1:
        return r.open;
      case 2:
        return r.high;
      case 3:
        return r.low;
      case 4:
        return r.close;
      default:
        return r.volume;
    }
  }

 private:
  const std::vector<CandleRow>& rows_;
};

// Position k of row i; a row that is too short is an error naming the
// operation, the pair and the row.
template <class Rows>
double value_at(const Rows& rows, std::size_t i, std::size_t k, const char* op, const std::string& pair) {
  if (k >= rows.width(i)) {
    throw std::out_of_range(
        pyfmt("{}: candle row {} of {} has {} values, position {} is needed", op, i, pair, rows.width(i), k));
  }
  return rows.raw(i, k);
}

template <class Rows>
std::string row_text(const Rows& rows, std::size_t i) {
  std::string text = "[";
  for (std::size_t k = 0; k < rows.width(i); ++k) {
    if (k > 0) text += ", ";
    text += py_float_repr(rows.raw(i, k));
  }
  return text + "]";
}

// A time in epoch seconds truncated toward zero; refuses what has no integer
// reading (nan, inf, far beyond any date).
inline std::int64_t whole_seconds(double t, const char* op) {
  if (!std::isfinite(t) || std::fabs(t) >= 9.0e18) {
    throw std::invalid_argument(pyfmt("{}: time {} is not a usable epoch second", op, t));
  }
  return static_cast<std::int64_t>(std::trunc(t));
}

}  // namespace qz::pairs_internal
