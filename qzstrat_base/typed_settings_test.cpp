#include "qzstrat_base/typed_settings.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzstrat_base/settings_access.h"
#include "testsupport/test_strategy.h"

namespace qz {
namespace {

using testing::MinimalStrategy;

// What a read gives: the value as text, or the error's message.
template <class Read>
std::string outcome(Read read) {
  try {
    return Value(read()).to_text();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The typed fields must read what the read by name reads, value or error,
// after every way the settings can change: the programs' merges, the
// per-candle setter of the account's figures, and the map changed directly.
TEST(TypedSettings, ReadWhatTheReadByNameReadsAfterEveryChange) {
  const struct {
    const char* what;
    std::function<void(MinimalStrategy&)> change;
  } steps[] = {
      {"loaded",
       [](MinimalStrategy& s) {
         s.strat_loadconfigdict({{"sl_loss", "5"}, {"equity", 100.0}});
       }},
      {"merged",
       [](MinimalStrategy& s) {
         s.strat_loadconfigdict({{"sl_loss", "x"}});
       }},
      {"set", [](MinimalStrategy& s) { s.strat_setconfigvalue("sl_loss", "7.5"); }},
      {"account figure set", [](MinimalStrategy& s) { s.strat_setconfigvalue("equity", 250.0); }},
      {"subscript", [](MinimalStrategy& s) { s.config["sl_loss"] = Value("-2"); }},
      {"insert_or_assign", [](MinimalStrategy& s) { s.config.insert_or_assign("equity", Value("n/a")); }},
      {"through an iterator", [](MinimalStrategy& s) { s.config.find("equity").value() = Value(3.5); }},
      {"erased", [](MinimalStrategy& s) { s.config.erase("sl_loss"); }},
      {"another map assigned",
       [](MinimalStrategy& s) {
         StratConfig other{{"sl_loss", "1"}, {"equity", 9.0}};
         s.config = other;
       }},
      {"cleared", [](MinimalStrategy& s) { s.config.clear(); }},
      {"account figure set to a missing key",
       [](MinimalStrategy& s) { s.strat_setconfigvalue("equity", 1.0); }},
  };
  MinimalStrategy s;
  for (const auto& step : steps) {
    // Read before the change, so that a stale field would show.
    (void)s.common_settings();
    step.change(s);
    const CommonSettings& cs = s.common_settings();
    EXPECT_EQ(outcome([&] { return cs.sl_loss.as_float(s.config); }),
              outcome([&] { return setting_float(s.config, "sl_loss"); }))
        << step.what;
    EXPECT_EQ(outcome([&] { return cs.sl_loss.as_int(s.config, "strat_checkstoploss"); }),
              outcome([&] { return setting_int(s.config, "sl_loss", "strat_checkstoploss"); }))
        << step.what;
    EXPECT_EQ(outcome([&] { return cs.equity.as_float(s.config); }),
              outcome([&] { return setting_float(s.config, "equity"); }))
        << step.what;
  }
}

// Copies keep their revision (equal numbers are equal contents); every
// change, and a move away, gives a new one.
TEST(TypedSettings, RevisionsTellChangedSettings) {
  StratConfig a{{"len_min", "12"}};
  const StratConfig copy = a;
  EXPECT_EQ(copy.revision(), a.revision());
  (void)a.at("len_min");
  EXPECT_NE(a.revision(), copy.revision());
  const std::uint64_t before = a.revision();
  const StratConfig moved = std::move(a);
  EXPECT_EQ(moved.revision(), before);
  EXPECT_NE(a.revision(), before);  // NOLINT(bugprone-use-after-move): a moved-from map is a changed one
  const StratConfig& read_only = moved;
  (void)read_only.find("len_min");
  EXPECT_EQ(moved.revision(), before);
}

}  // namespace
}  // namespace qz
