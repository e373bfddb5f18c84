// The grid and the draws of Optimizer, and storing a run's metrics.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "qzbacktest/optimizer/optimizer.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The candidate list as the error message shows it: ['10', '', '20'].
std::string quoted_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += "'" + values[i] + "'";
  }
  return out + "]";
}

}  // namespace

Optimizer::Optimizer(std::string strategy_name, RandomSource& random)
    : strategy(std::move(strategy_name)), random_(random) {}

void Optimizer::addparam(const std::string& paramname, const std::vector<std::string>& paramvalues) {
  for (const auto& value : paramvalues) {
    if (value.empty() || value == "-") {
      print(pyfmt("\nError in strategy parameter '{}'", paramname));
      print(pyfmt("Wrong value '{}' from {}.", value, quoted_list(paramvalues)));
      print("(One space too much?)");
      throw ExitRequest{1};
    }
  }
  params.push_back(paramname);
  paramvals[paramname] = paramvalues;
  counts_.push_back(paramvalues.size());
  recount();
}

namespace {

// a * b, saturating at 2^64 - 1: a grid of a few dozen parameters passes 2^64
// combinations.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (a == 0 || b == 0) return 0;
  return a > kMax / b ? kMax : a * b;
}

}  // namespace

void Optimizer::recount() {
  gridpermutations = 1;
  for (const std::size_t n : counts_) gridpermutations = times(gridpermutations, n);
  // The left-out pairs share no column (grid_check.h), so the combinations
  // that may be drawn are those of the other columns times, per pair, the
  // pairs of its two columns' candidates that are not left out.
  std::vector<bool> paired(params.size(), false);
  maxpermutations = 1;
  for (const LeftOutPair& p : left_out_) {
    paired[p.min_col] = paired[p.max_col] = true;
    const std::uint64_t all = times(counts_[p.min_col], counts_[p.max_col]);
    maxpermutations = times(maxpermutations, all - std::min<std::uint64_t>(all, p.at.size()));
  }
  for (std::size_t c = 0; c < params.size(); ++c)
    if (!paired[c]) maxpermutations = times(maxpermutations, counts_[c]);
}

void Optimizer::leave_out(const LeftOutBounds& bounds) {
  const auto column = [&](const std::string& name, const std::string& value) {
    const auto at = std::find(params.begin(), params.end(), name);
    if (at == params.end()) throw std::invalid_argument("leave_out(): the grid has no column '" + name + "'");
    const std::vector<std::string>& values = paramvals.at(name);
    const auto pos = std::find(values.begin(), values.end(), value);
    if (pos == values.end())
      throw std::invalid_argument("leave_out(): '" + value + "' is no candidate of '" + name + "'");
    return std::pair{static_cast<std::size_t>(at - params.begin()),
                     static_cast<std::size_t>(pos - values.begin())};
  };
  const auto [min_col, min_pos] = column(bounds.min_key, bounds.min_value);
  const auto [max_col, max_pos] = column(bounds.max_key, bounds.max_value);
  // Captured by name: clang 14 (the fuzz build's compiler) cannot capture a
  // structured binding.
  auto pair = std::find_if(
      left_out_.begin(), left_out_.end(),
      [min = min_col, max = max_col](const LeftOutPair& p) { return p.min_col == min && p.max_col == max; });
  if (pair == left_out_.end()) pair = left_out_.insert(left_out_.end(), LeftOutPair{min_col, max_col, {}});
  pair->at.emplace(min_pos, max_pos);
  recount();
}

std::optional<ParamSet> Optimizer::createparamset() {
  if (drawcount() >= maxpermutations) return std::nullopt;
  std::vector<std::size_t> at(params.size());
  for (;;) {
    for (std::size_t c = 0; c < params.size(); ++c) {
      const auto& values = paramvals.at(params[c]);
      const double r = random_.random();
      auto pos = static_cast<std::size_t>(static_cast<double>(values.size()) * r);
      // A generator may hand out 1.0 itself after rounding; stay inside the list.
      if (pos >= values.size()) pos = values.size() - 1;
      at[c] = pos;
    }
    // A combination left out is drawn again, as one drawn before is.
    if (std::any_of(left_out_.begin(), left_out_.end(), [&](const LeftOutPair& p) {
          return p.at.contains({at[p.min_col], at[p.max_col]});
        }))
      continue;
    if (!record(at)) continue;
    // The set of the combination, its columns in their order (a name added
    // twice holds its later draw).
    ParamSet set;
    for (std::size_t c = 0; c < params.size(); ++c) set[params[c]] = paramvals.at(params[c])[at[c]];
    return set;
  }
}

namespace {

// The number of a combination: its candidate places read as the digits of a
// number whose digit c counts up to sizes[c]; none when the grid's
// combinations do not fit 64 bits.
std::optional<std::uint64_t> combination_number(const std::vector<std::size_t>& at,
                                                const std::vector<std::size_t>& sizes) {
  std::uint64_t number = 0, stride = 1;
  for (std::size_t c = 0; c < at.size(); ++c) {
    if (sizes[c] <= 1) continue;
    number += at[c] * stride;
    if (__builtin_mul_overflow(stride, sizes[c], &stride)) return std::nullopt;
  }
  return number;
}

// The places of the columns with more than one candidate, each as a
// variable-length number: the combination's key beyond 64 bits.
std::string combination_text(const std::vector<std::size_t>& at, const std::vector<std::size_t>& sizes) {
  std::string text;
  for (std::size_t c = 0; c < at.size(); ++c) {
    if (sizes[c] <= 1) continue;
    std::size_t n = at[c];
    while (n >= 0x80) {
      text.push_back(static_cast<char>((n & 0x7f) | 0x80));
      n >>= 7;
    }
    text.push_back(static_cast<char>(n));
  }
  return text;
}

}  // namespace

bool Optimizer::record(const std::vector<std::size_t>& at) {
  std::vector<std::size_t> sizes(params.size());
  for (std::size_t c = 0; c < params.size(); ++c) sizes[c] = paramvals.at(params[c]).size();
  if (const auto number = combination_number(at, sizes)) return drawn_numbers_.insert(*number).second;
  return drawn_texts_.insert(combination_text(at, sizes)).second;
}

bool Optimizer::drawn(const std::vector<std::size_t>& at) const {
  if (at.size() != params.size()) return false;
  std::vector<std::size_t> sizes(params.size());
  for (std::size_t c = 0; c < params.size(); ++c) sizes[c] = paramvals.at(params[c]).size();
  if (const auto number = combination_number(at, sizes)) return drawn_numbers_.contains(*number);
  return drawn_texts_.contains(combination_text(at, sizes));
}

ParamSet Optimizer::getparamset(std::int64_t idx) const {
  if (idx < 0 || static_cast<std::size_t>(idx) >= results.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", idx, results.size()));
  return results.get(static_cast<std::size_t>(idx));
}

void Optimizer::setparamset(std::int64_t idx, const ParamSet& set) {
  if (idx < 0 || static_cast<std::size_t>(idx) >= results.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", idx, results.size()));
  results.put(static_cast<std::size_t>(idx), set);
}

void Optimizer::fillresult(std::int64_t idx, const ResultSet& resultset, const std::string& testinterval) {
  if (idx < 0 || static_cast<std::size_t>(idx) >= results.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", idx, results.size()));
  for (const auto& [key, value] : resultset) {
    const double number = value.to_float(testinterval + "_" + key);
    results.set_cell(static_cast<std::size_t>(idx), testinterval + "_" + key, pyfmt("{0:5.3f}", number));
  }
}

}  // namespace qz
