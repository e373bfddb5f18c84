#include "simulation/fault_kinds.h"

#include <stdexcept>

#include "qzhelper/strings.h"

namespace qz::simulation {

namespace {

constexpr std::array<const char*, kFaultCount> kNames = {"reads",
                                                         "rate",
                                                         "lost",
                                                         "late",
                                                         "twice",
                                                         "partial",
                                                         "resting",
                                                         "site_cancel",
                                                         "outside",
                                                         "chat_down",
                                                         "chat_flood",
                                                         "restart",
                                                         "kill",
                                                         "lags",
                                                         "purge",
                                                         "store_lock",
                                                         "full_disk",
                                                         "kill_step",
                                                         "clock",
                                                         "chat_refused",
                                                         "chat_updates",
                                                         "pool",
                                                         "ban_start",
                                                         "clock_off",
                                                         "stop_wait",
                                                         "lookup_lag",
                                                         "odd_figures",
                                                         "step_after_wait",
                                                         "chat_tick",
                                                         "stop_lookup",
                                                         "site_lock",
                                                         "funds_gone",
                                                         "clock_restart",
                                                         "stoploss_rest",
                                                         "stoploss_gateway",
                                                         "market_closed"};

}  // namespace

const char* fault_name(Fault f) { return kNames[static_cast<std::size_t>(f)]; }

const std::array<Fault, kFaultCount>& all_faults() {
  static const std::array<Fault, kFaultCount> faults = [] {
    std::array<Fault, kFaultCount> out{};
    for (std::size_t i = 0; i < kFaultCount; ++i) out[i] = static_cast<Fault>(i);
    return out;
  }();
  return faults;
}

bool named_only(Fault f) {
  return f == Fault::ban_start || f == Fault::clock_off || f == Fault::stop_wait || f == Fault::lookup_lag ||
         f == Fault::odd_figures || f == Fault::step_after_wait || f == Fault::chat_tick ||
         f == Fault::stop_lookup || f == Fault::site_lock || f == Fault::funds_gone ||
         f == Fault::clock_restart || f == Fault::stoploss_rest || f == Fault::stoploss_gateway ||
         f == Fault::market_closed;
}

FaultKinds FaultKinds::all() {
  FaultKinds k;
  for (Fault f : all_faults()) k.set(f, !named_only(f));
  return k;
}

FaultKinds FaultKinds::every() {
  FaultKinds k;
  k.on_.fill(true);
  return k;
}

FaultKinds FaultKinds::parse(const std::string& text) {
  FaultKinds k;
  for (const std::string& raw : split(text, ",")) {
    const std::string word = strip(raw);
    if (word.empty()) continue;
    if (word == "all") {
      k = all();
      continue;
    }
    if (word == "every") {
      k = every();
      continue;
    }
    if (word == "none") {
      k = none();
      continue;
    }
    const bool off = word.front() == '-';
    const std::string name = off ? word.substr(1) : word;
    bool known = false;
    for (Fault f : all_faults()) {
      if (name != fault_name(f)) continue;
      k.set(f, !off);
      known = true;
    }
    if (!known)
      throw std::invalid_argument("unknown fault kind '" + word + "' (known: all, every, none, " +
                                  FaultKinds::every().text() + ")");
  }
  return k;
}

bool FaultKinds::any() const {
  for (bool b : on_)
    if (b) return true;
  return false;
}

std::string FaultKinds::text() const {
  std::vector<std::string> names;
  for (Fault f : kinds()) names.emplace_back(fault_name(f));
  return names.empty() ? "none" : join(names, ",");
}

std::vector<Fault> FaultKinds::kinds() const {
  std::vector<Fault> out;
  for (Fault f : all_faults())
    if (on(f)) out.push_back(f);
  return out;
}

}  // namespace qz::simulation
