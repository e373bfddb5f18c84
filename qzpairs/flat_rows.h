// Candle rows of one width in one contiguous buffer: the backtester keeps
// whole candle histories (a year of hourly candles per pair) this way, without
// an allocation per row.
//
//   qz::FlatRows rows(3);                   // time, close, volume
//   rows.reserve(8760);
//   rows.push_back({t, close, volume});     // exactly `width()` values
//   double c = rows[j][1];                  // a read-only row view
//
//   qz::RowsView v = rows;                  // what the full-price windows read
//   v = qz::RowsView::columns(n, {m.col(0).data(), m.col(4).data()});
//   double x = v(j, 1);
//
// A FlatRows made without a width takes the width of its first row. A row of
// another width is refused with std::invalid_argument: the table stays as it
// was.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz {

// One row of a FlatRows: a view, valid while the table is neither changed nor
// destroyed.
class FlatRow {
 public:
  FlatRow(const double* values, std::size_t n) : values_(values), n_(n) {}
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  double operator[](std::size_t k) const { return values_[k]; }
  double at(std::size_t k) const {
    if (k >= n_) {
      throw std::out_of_range("FlatRow::at(): position " + std::to_string(k) + " of a row of " +
                              std::to_string(n_) + " values");
    }
    return values_[k];
  }
  double front() const { return values_[0]; }
  const double* begin() const { return values_; }
  const double* end() const { return values_ + n_; }
  std::vector<double> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const FlatRow& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }

 private:
  const double* values_;
  std::size_t n_;
};

class FlatRows {
 public:
  // No width yet: the first row sets it.
  FlatRows() = default;
  explicit FlatRows(std::size_t width) : width_(width), width_set_(true) {}
  // Rows written out, as in a test: every row as wide as the first.
  FlatRows(std::initializer_list<std::initializer_list<double>> rows) {
    for (const auto& row : rows) push_back(row);
  }

  std::size_t width() const { return width_; }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  void reserve(std::size_t rows) { values_.reserve(rows * width_); }
  // The first `rows` rows kept; added rows hold 0.0.
  void resize(std::size_t rows) {
    values_.resize(rows * width_);
    rows_ = rows;
  }

  void push_back(std::initializer_list<double> row) { push_back(row.begin(), row.size()); }
  void push_back(const FlatRow& row) { push_back(row.begin(), row.size()); }
  void push_back(const double* row, std::size_t n) {
    if (!width_set_) {
      width_ = n;
      width_set_ = true;
    }
    if (n != width_) {
      throw std::invalid_argument("FlatRows::push_back(): a row of " + std::to_string(n) +
                                  " values into rows of " + std::to_string(width_));
    }
    values_.insert(values_.end(), row, row + n);
    ++rows_;
  }

  FlatRow operator[](std::size_t j) const { return {values_.data() + j * width_, width_}; }
  FlatRow at(std::size_t j) const {
    if (j >= rows_) {
      throw std::out_of_range("FlatRows::at(): row " + std::to_string(j) + " of " + std::to_string(rows_));
    }
    return (*this)[j];
  }
  // Value k of row j, to change it; both must be in range.
  double& value(std::size_t j, std::size_t k) { return values_[j * width_ + k]; }
  FlatRow front() const { return (*this)[0]; }
  FlatRow back() const { return (*this)[rows_ - 1]; }
  // The values row after row.
  const double* data() const { return values_.data(); }

  // The rows in order, as FlatRow views (`for (const FlatRow r : rows)`).
  class const_iterator {
   public:
    const_iterator(const FlatRows* rows, std::size_t j) : rows_(rows), j_(j) {}
    FlatRow operator*() const { return (*rows_)[j_]; }
    const_iterator& operator++() {
      ++j_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return j_ == o.j_; }

   private:
    const FlatRows* rows_;
    std::size_t j_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_}; }

  // The same rows (two empty tables are equal whatever their width).
  friend bool operator==(const FlatRows& a, const FlatRows& b) {
    return a.rows_ == b.rows_ && a.values_ == b.values_;
  }

 private:
  std::vector<double> values_;
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
  bool width_set_ = false;
};

// Read-only rows of up to kMaxWidth values whose columns lie anywhere in
// memory, each with the same step from row to row: the rows of a FlatRows, or
// chosen columns of a column-major matrix. Valid while what it views is
// neither changed nor destroyed.
class RowsView {
 public:
  static constexpr std::size_t kMaxWidth = 8;

  RowsView() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a table is read through its view.
  RowsView(const FlatRows& rows) : rows_(rows.size()), width_(rows.width()), step_(rows.width()) {
    if (width_ > kMaxWidth) {
      throw std::invalid_argument("RowsView: rows of " + std::to_string(width_) + " values, at most " +
                                  std::to_string(kMaxWidth));
    }
    for (std::size_t k = 0; k < width_; ++k) columns_[k] = rows.data() + k;
  }
  // `rows` rows whose column k starts at columns[k], the next row's value
  // right behind it (one column of a column-major matrix).
  static RowsView columns(std::size_t rows, std::initializer_list<const double*> columns) {
    if (columns.size() > kMaxWidth) {
      throw std::invalid_argument("RowsView::columns(): " + std::to_string(columns.size()) +
                                  " columns, at most " + std::to_string(kMaxWidth));
    }
    RowsView v;
    v.rows_ = rows;
    v.width_ = columns.size();
    v.step_ = 1;
    std::size_t k = 0;
    for (const double* c : columns) v.columns_[k++] = c;
    return v;
  }

  std::size_t size() const { return rows_; }
  std::size_t width() const { return width_; }
  bool empty() const { return rows_ == 0; }
  // Value k of row j; both must be in range.
  double operator()(std::size_t j, std::size_t k) const { return columns_[k][j * step_]; }

 private:
  std::array<const double*, kMaxWidth> columns_{};
  std::size_t rows_ = 0;
  std::size_t width_ = 0;
  std::size_t step_ = 0;
};

}  // namespace qz
