// The grid and the draws of Optimizer, and storing a run's metrics.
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
  // A grid of a few dozen parameters passes 2^64 combinations: saturate, never wrap.
  const std::uint64_t n = paramvalues.size();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (n == 0 || maxpermutations == 0)
    maxpermutations = 0;
  else if (maxpermutations > kMax / n)
    maxpermutations = kMax;
  else
    maxpermutations *= n;
}

std::optional<ParamSet> Optimizer::createparamset() {
  if (donepermutations.size() >= maxpermutations) return std::nullopt;
  for (;;) {
    ParamSet set;
    std::string key;
    for (const auto& name : params) {
      const auto& values = paramvals.at(name);
      const double r = random_.random();
      auto pos = static_cast<std::size_t>(static_cast<double>(values.size()) * r);
      // A generator may hand out 1.0 itself after rounding; stay inside the list.
      if (pos >= values.size()) pos = values.size() - 1;
      set[name] = values[pos];
      key += std::to_string(pos) + ";";
    }
    if (donepermutations.contains(key)) continue;
    donepermutations.emplace(std::move(key), 1);
    return set;
  }
}

ParamSet& Optimizer::getparamset(std::int64_t idx) {
  if (idx < 0 || static_cast<std::size_t>(idx) >= results.size())
    throw std::out_of_range(pyfmt("parameter set {} asked for, but only {} are loaded", idx, results.size()));
  return results[static_cast<std::size_t>(idx)];
}

void Optimizer::fillresult(std::int64_t idx, const ResultSet& resultset, const std::string& testinterval) {
  ParamSet& set = getparamset(idx);
  for (const auto& [key, value] : resultset) {
    const double number = value.to_float(testinterval + "_" + key);
    set[testinterval + "_" + key] = pyfmt("{0:5.3f}", number);
  }
}

}  // namespace qz
