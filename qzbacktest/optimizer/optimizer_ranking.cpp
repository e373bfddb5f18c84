// Scoring of the sets after a test interval, the knock-out filter and the
// final ranking over all intervals.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qzbacktest/optimizer/optimizer.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"

namespace qz {

namespace {

double column(const SetTable& sets, std::size_t i, const std::string& name) {
  const std::optional<Value> v = sets.cell(i, name);
  if (!v) throw std::out_of_range("a parameter set has no column '" + name + "'");
  return v->to_float(name);
}

// Sort key of a rank: a rank that is not a number sorts last instead of
// breaking the sort's ordering.
double sort_key(double rank) { return std::isnan(rank) ? -std::numeric_limits<double>::infinity() : rank; }

// A set's place in a ranking: the higher rank first, and of equal ranks the
// lower idx, so that a ranking never depends on the order of the rows of a
// parameter file.
struct RankKey {
  double rank;
  double idx;
  bool operator<(const RankKey& o) const { return rank > o.rank || (rank == o.rank && idx < o.idx); }
};

RankKey rank_key(const SetTable& sets, std::size_t i, const std::string& rank_column) {
  // An idx that is no number (a hand-made parameter file) sorts after the others.
  double idx = std::numeric_limits<double>::infinity();
  if (const std::optional<Value> v = sets.cell(i, "idx")) {
    try {
      idx = v->to_float("idx");
    } catch (const ConversionError&) {
    }
  }
  if (std::isnan(idx)) idx = std::numeric_limits<double>::infinity();
  return {sort_key(column(sets, i, rank_column)), idx};
}

// The first of the interval's figures that is not a finite number, by its
// column; none when all are.
std::optional<std::string> not_finite(const SetTable& sets, std::size_t i, const std::string& t) {
  for (const char* metric : {"_equity", "_ath", "_maxdd", "_proffact", "_ulcer", "_kelly"}) {
    const std::string name = t + metric;
    if (sets.cell(i, name) && !std::isfinite(column(sets, i, name))) return name;
  }
  return std::nullopt;
}

double fac_kelly(double k) {
  if (k < 0.2) return std::exp(7.5 * k - 1.5);
  if (k < 0.4) return 2 * k * std::exp(0.3 * k - 0.06) + 0.64;
  return 5 * k - 0.5;
}

// A cell's text; std::out_of_range for a set without it.
std::string text_of(const SetTable& sets, std::size_t i, const std::string& name) {
  const std::optional<Value> v = sets.cell(i, name);
  if (!v) throw std::out_of_range("a parameter set has no column '" + name + "'");
  return v->to_text();
}

}  // namespace

std::int64_t Optimizer::filterresults(const std::string& testinterval, double no_combinations,
                                      double startbalance_usdt) {
  const std::string& t = testinterval;
  // First pass: every set gets its interval rank. A failure part-way leaves
  // the ranks written so far and `results` as it was.
  for (std::size_t i = 0; i < results.size(); ++i) {
    const double fac_equity = std::pow(column(results, i, t + "_equity") / startbalance_usdt, 3);
    const double fac_maxdd = std::exp(1.0 - 5.0 * column(results, i, t + "_maxdd"));
    const double product = fac_equity * fac_maxdd * fac_kelly(column(results, i, t + "_kelly"));
    // A negative end equity has no real fifth root: such a set ranks 0.
    const double rank = product < 0 ? 0.0 : std::pow(product, 0.2);
    results.set_cell(i, "rank_" + t, pyfmt("{0:5.3f}", rank));
  }

  struct Ranked {
    RankKey key;
    std::size_t pos;
  };
  std::vector<Ranked> kept;
  std::int64_t no_canceled = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (const auto figure = not_finite(results, i, t)) {
      print(pyfmt("Not ranked: idx {} - its {} is {}, no finite number", text_of(results, i, "idx"), *figure,
                  text_of(results, i, *figure)));
      continue;
    }
    if (column(results, i, t + "_maxdd") < test_abort_at_maxdd)
      kept.push_back({rank_key(results, i, "rank_" + t), i});
    else
      ++no_canceled;
  }
  const std::string limit = percent_text(test_abort_at_maxdd);
  if (kept.empty())
    print(pyfmt("\nAll test results with MaxDD {}% or bigger - no result left ...\n", limit));
  else if (no_canceled > 0)
    print(pyfmt("Removed {} test results with MaxDD {}% or bigger - kept {} results ...", no_canceled, limit,
                kept.size()));

  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
  // Cutting to nothing while sets survived would end the search with no
  // result at all after a few intervals: the best one always stays.
  double keep = std::floor(no_combinations + 0.5);
  if (keep < 1) keep = 1;
  if (static_cast<double>(kept.size()) > keep) kept.resize(static_cast<std::size_t>(keep));

  std::vector<std::size_t> order;
  order.reserve(kept.size());
  for (const auto& r : kept) order.push_back(r.pos);
  results.keep(order);
  return no_canceled;
}

std::string percent_text(double fraction) {
  const double percent = std::round(fraction * 100 * 1e10) / 1e10;
  if (percent == std::round(percent) && std::fabs(percent) < 1e15)
    return std::to_string(static_cast<std::int64_t>(percent));
  return pyfmt("{}", percent);
}

void Optimizer::endsort(const std::string& testinterval_max) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    double rank_product = 1.0;
    double equity_product = 1.0;
    int no_ranks = 0;
    for (const auto& u : list_testintervals) {
      double rank = column(results, i, "rank_" + u);
      if (rank < 0) rank = 0.0;
      ++no_ranks;
      rank_product *= rank;
      equity_product *= column(results, i, u + "_equity");
      if (u == testinterval_max) break;
    }
    // Over two or more intervals a negative equity product has no real root.
    if (no_ranks == 0 || (equity_product < 0 && no_ranks >= 2)) {
      results.set_cell(i, "rank_all", std::string("0.0"));
      results.set_cell(i, "rank_bal", std::string("0.0"));
      continue;
    }
    const double power = 1.0 / no_ranks;
    results.set_cell(i, "rank_all", pyfmt("{0:5.3f}", std::pow(rank_product, power)));
    results.set_cell(i, "rank_bal", pyfmt("{0:5.2f}", std::pow(equity_product, power)));
  }
  struct Ranked {
    RankKey key;
    std::size_t pos;
  };
  std::vector<Ranked> order;
  order.reserve(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) order.push_back({rank_key(results, i, "rank_all"), i});
  std::stable_sort(order.begin(), order.end(),
                   [](const Ranked& a, const Ranked& b) { return a.key < b.key; });
  std::vector<std::size_t> positions;
  positions.reserve(order.size());
  for (const auto& r : order) positions.push_back(r.pos);
  results.keep(positions);
}

}  // namespace qz
