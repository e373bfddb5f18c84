#include "qzstrat_base/grid_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "qzstrat_base/strategy.h"

namespace qz {

namespace {

// Each key's distinct candidates, in their order.
std::vector<const Value*> distinct_candidates(const std::vector<Value>& candidates) {
  std::vector<const Value*> distinct;
  for (const Value& v : candidates)
    if (std::none_of(distinct.begin(), distinct.end(), [&](const Value* d) { return *d == v; }))
      distinct.push_back(&v);
  return distinct;
}

// What the window rules over one pair of keys say of its candidates.
struct BoundsPair {
  std::string min_key, max_key;
  std::vector<const Value*> mins, maxs;
  std::vector<std::size_t> rules;  // the rules over this pair, by their place
  // (min, max) -> the first refusal in rule order.
  std::map<std::pair<std::size_t, std::size_t>, std::string> faults;
  bool unreadable = false;  // a candidate is no whole number: the rules say so in their order

  bool left_out() const {
    return !unreadable && !faults.empty() && faults.size() < mins.size() * maxs.size();
  }
};

// A refusal's reason, without "setting '<key>' = '<value>': ".
std::string reason_of(const SettingsError& e) {
  const std::string what = e.what();
  const std::string prefix = "setting '" + e.key() + "' = '" + e.value() + "': ";
  return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

}  // namespace

std::vector<LeftOutBounds> check_grid_settings(const SettingsGrid& grid,
                                               const std::vector<SettingRule>& rules) {
  std::vector<BoundsPair> pairs;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const SettingRule& rule = rules[r];
    if (!rule.over_window_bounds()) continue;
    const auto lo = grid.find(rule.keys()[0]);
    const auto hi = grid.find(rule.keys()[1]);
    if (lo == grid.end() || hi == grid.end() || lo->second.empty() || hi->second.empty()) continue;
    auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const BoundsPair& p) {
      return p.min_key == rule.keys()[0] && p.max_key == rule.keys()[1];
    });
    if (pair == pairs.end()) {
      pairs.push_back({rule.keys()[0],
                       rule.keys()[1],
                       distinct_candidates(lo->second),
                       distinct_candidates(hi->second),
                       {},
                       {},
                       false});
      pair = pairs.end() - 1;
    }
    pair->rules.push_back(r);
    for (std::size_t i = 0; i < pair->mins.size() && !pair->unreadable; ++i) {
      for (std::size_t j = 0; j < pair->maxs.size(); ++j) {
        try {
          if (const auto fault = rule.window_fault({pair->mins[i], pair->maxs[j]}))
            pair->faults.try_emplace({i, j}, reason_of(*fault));
        } catch (const SettingsError&) {
          pair->unreadable = true;
          break;
        }
      }
    }
  }
  // Pairs that share a key are left to the rules as they stand: leaving out
  // one of them could leave out every combination of the other.
  std::vector<const BoundsPair*> leaving;
  for (const BoundsPair& p : pairs) {
    if (!p.left_out()) continue;
    const bool shares = std::any_of(pairs.begin(), pairs.end(), [&](const BoundsPair& q) {
      return &q != &p && (q.min_key == p.min_key || q.min_key == p.max_key || q.max_key == p.min_key ||
                          q.max_key == p.max_key);
    });
    if (!shares) leaving.push_back(&p);
  }
  std::set<std::size_t> skipped;
  std::vector<LeftOutBounds> left_out;
  for (const BoundsPair* p : leaving) {
    skipped.insert(p->rules.begin(), p->rules.end());
    for (const auto& [at, why] : p->faults)
      left_out.push_back(
          {p->min_key, setting_text(*p->mins[at.first]), p->max_key, setting_text(*p->maxs[at.second]), why});
  }
  std::vector<SettingRule> kept;
  for (std::size_t r = 0; r < rules.size(); ++r)
    if (!skipped.contains(r)) kept.push_back(rules[r]);
  check_settings(grid, kept);
  return left_out;
}

std::vector<SettingRule> strategy_rules(const TradeAbstractStrategy& strat) {
  // Every strategy builds its time table from the schedule (set_timetable),
  // so the schedule's rules come first, as the time table is the first thing
  // a run builds. The keys it reads as numbers follow: a text there would
  // otherwise stop a run at the first check that reads it.
  std::vector<SettingRule> rules;
  add_schedule_rules(rules);
  for (SettingRule& rule : strat.strat_settingrules()) rules.push_back(std::move(rule));
  add_limit_rules(rules, strat.strat_settinglimits());
  add_number_rules(rules, strat.strat_settingkeys());
  return rules;
}

std::vector<LeftOutBounds> check_strategy_grid(const TradeAbstractStrategy& strat, const SettingsGrid& grid) {
  return check_grid_settings(grid, strategy_rules(strat));
}

}  // namespace qz
