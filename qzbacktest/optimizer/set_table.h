// The parameter sets of a test interval in little memory: a million sets of
// fifty columns held as maps take gigabytes, packed rows a few hundred
// megabytes. Each row keeps its column names once per shape (the sets of
// one file share theirs) and its values packed one after the other, each
// with its kind, so that a set taken out is the set put in, value for value.
//
//   qz::SetTable sets;
//   sets.push_back(qz::ParamSet{{"idx", "0"}, {"len_max", "40"}});
//   qz::ParamSet set = sets.get(0);          // a copy to run with
//   set["skip_candles4buy"] = 4;
//   sets.put(0, set);                         // stored back
//   std::optional<qz::Value> v = sets.cell(0, "len_max");
//
// Rows are read and put back from several threads at once, each thread its
// own rows (run_pool.h); the shapes they share are guarded here. Everything
// else (adding rows, reordering) is for one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qzhelper/value.h"
#include "qzstrat_base/strategy_types.h"

namespace qz {

// One row of the parameter and result files; the strategy takes it whole as
// settings, so it is the strategy's settings map.
using ParamSet = StratConfig;

class SetTable {
 public:
  // The column names of rows, in their order.
  struct Shape {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::size_t> index;
  };

  SetTable();
  SetTable(std::initializer_list<ParamSet> sets);
  SetTable(const std::vector<ParamSet>& sets);  // NOLINT(google-explicit-constructor): a list of sets
  SetTable(SetTable&& o) noexcept;
  SetTable& operator=(SetTable&& o) noexcept;
  SetTable(const SetTable&) = delete;
  SetTable& operator=(const SetTable&) = delete;
  ~SetTable();

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  void clear() { rows_.clear(); }
  void reserve(std::size_t n) { rows_.reserve(n); }

  void push_back(const ParamSet& set);
  // A row of the texts `cells` under `keys` (a file's titles): the rows read
  // from one file share one shape.
  void push_texts(const std::shared_ptr<const Shape>& keys, const std::vector<std::string>& cells);
  static std::shared_ptr<const Shape> make_shape(std::vector<std::string> keys);

  // The set of row `i`, as it was put in; throws std::out_of_range past the end.
  ParamSet get(std::size_t i) const;
  ParamSet operator[](std::size_t i) const { return get(i); }
  ParamSet front() const { return get(0); }
  // Replaces row `i` by `set`.
  void put(std::size_t i, const ParamSet& set);

  // The value of row `i` under `key`, none when the row has no such column.
  std::optional<Value> cell(std::size_t i, std::string_view key) const;
  // Sets (or appends) row `i`'s value under `key`.
  void set_cell(std::size_t i, std::string_view key, const Value& value);
  // The texts of row `i` in the order of `keys`, as Value::to_text() gives
  // them; false (and `out` partly filled) for a row that lacks one, whose
  // first missing key then goes to `missing`.
  bool texts(std::size_t i, const std::vector<std::string>& keys, std::vector<std::string>& out,
             std::string* missing) const;

  // Keeps the rows at `order`'s places, in that order.
  void keep(const std::vector<std::size_t>& order);

  // Reading through all sets, as copies.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ParamSet;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ParamSet;
    const_iterator(const SetTable* table, std::size_t i) : table_(table), i_(i) {}
    ParamSet operator*() const { return table_->get(i_); }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const SetTable* table_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, rows_.size()}; }

  // The bytes the rows take, for the memory plan: their packed values and
  // what each row keeps beside them.
  std::size_t bytes() const;
  // What one row of `columns` columns whose texts are `text_bytes` long
  // takes (the estimate the memory plan makes before a row exists).
  static std::size_t row_bytes(std::size_t columns, std::size_t text_bytes);

 private:
  // `packed` replaced by `next`: in its own block when that holds it, else
  // in one of `next`'s size (a row that grows with its results keeps no
  // spare room: the memory plan counts rows at their size).
  static void replace_packed(std::string& packed, std::string&& next);
  struct Row {
    std::shared_ptr<const Shape> shape;
    std::string packed;
  };
  Row pack(const ParamSet& set) const;
  std::shared_ptr<const Shape> shape_of(const ParamSet& set) const;

  std::vector<Row> rows_;
  // The shapes met so far, by their keys joined; guarded by `mutex_`.
  mutable std::unordered_map<std::string, std::shared_ptr<const Shape>> shapes_;
  mutable std::unique_ptr<std::mutex> mutex_;
};

}  // namespace qz
