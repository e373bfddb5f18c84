#include "qzstrat_base/typed_settings.h"

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "qzstrat_base/settings_access.h"
#include "testsupport/fakes.h"
#include "testsupport/tempdir.h"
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
// after every way a strategy's settings can change: the programs' merges
// (strat_loadconfigdict, strat_setconfigvalue: the engine's per-candle
// account figures, the bot's figures and chat commands), a settings file,
// and the map written directly (tests, fixtures, a whole map assigned).
TEST(TypedSettings, ReadWhatTheReadByNameReadsAfterEveryChange) {
  testing::TempDir dir;
  const std::string file =
      dir.write("strat.json", "{\"sl_loss\": \"4\", \"equity\": 8, \"balance_usdt\": \"x\"}").string();
  testing::RecordingSleeper sleeper;
  ScopedDefaultSleeper guard{&sleeper};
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
      {"account figure set to a text",
       [](MinimalStrategy& s) { s.strat_setconfigvalue("balance_usdt", "n/a"); }},
      // The account's setter reads its own field alone: the change before it,
      // not read yet, must still be read.
      {"merged, then an account figure set",
       [](MinimalStrategy& s) {
         s.strat_loadconfigdict({{"sl_loss", "9"}});
         s.strat_setconfigvalue("balance_usdt", 12.0);
       }},
      {"settings file", [&](MinimalStrategy& s) { s.strat_loadconfigfile(file); }},
      {"subscript", [](MinimalStrategy& s) { s.config["sl_loss"] = Value("-2"); }},
      {"insert_or_assign", [](MinimalStrategy& s) { s.config.insert_or_assign("equity", Value("n/a")); }},
      {"erased", [](MinimalStrategy& s) { s.config.erase("sl_loss"); }},
      {"another map assigned",
       [](MinimalStrategy& s) {
         const StratConfig other{{"sl_loss", "1"}, {"equity", 9.0}, {"balance_usdt", 3}};
         s.config = other;
       }},
      {"an earlier copy assigned back",
       [](MinimalStrategy& s) {
         const StratConfig earlier = s.config;
         s.config.insert_or_assign("sl_loss", "6");
         (void)s.common_settings();
         s.config = earlier;
       }},
      {"another map moved in",
       [](MinimalStrategy& s) {
         s.config = StratConfig{{"sl_loss", "2.5"}};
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
    for (const auto* field : {&cs.equity, &cs.balance_usdt})
      EXPECT_EQ(outcome([&] { return field->as_float(s.config); }),
                outcome([&] { return setting_float(s.config, field->key()); }))
          << step.what << ": " << field->key().name();
  }
}

// A strategy re-reads its fields only when the revision moved, so nothing may
// change the values without moving it: the map hands out no way to write but
// its changing members. Each of these writes past them must not compile.
template <class C>
concept WritesThroughFind = requires(C& c) {
  c.find("k").value() = Value(1);
};
template <class C>
concept WritesThroughIterator = requires(C& c) {
  c.begin().value() = Value(1);
};
template <class C>
concept WritesThroughAt = requires(C& c) {
  c.at("k") = Value(1);
};
template <class C>
concept WritesThroughNth = requires(C& c) {
  c.nth(0).value() = Value(1);
};
template <class C>
concept KeepsAReference = requires(C& c) {
  static_cast<Value&>(c["k"]);
};
template <class C>
concept ChangesAValueInPlace = requires(C& c) {
  c.at("k").keep_readings();
};
static_assert(!WritesThroughFind<StratConfig>);
static_assert(!WritesThroughIterator<StratConfig>);
static_assert(!WritesThroughAt<StratConfig>);
static_assert(!WritesThroughNth<StratConfig>);
static_assert(!KeepsAReference<StratConfig>);
static_assert(!ChangesAValueInPlace<StratConfig>);

// Copies keep their revision (equal numbers are equal contents); every
// change, and a move away, gives a new one; reads give none.
TEST(TypedSettings, RevisionsTellChangedSettings) {
  StratConfig a{{"len_min", "12"}};
  const StratConfig copy = a;
  EXPECT_EQ(copy.revision(), a.revision());
  (void)a.at("len_min");
  (void)a.find("len_min");
  EXPECT_EQ(copy.revision(), a.revision());
  a["len_min"] = "12";
  EXPECT_NE(a.revision(), copy.revision());
  const std::uint64_t before = a.revision();
  const StratConfig moved = std::move(a);
  EXPECT_EQ(moved.revision(), before);
  EXPECT_NE(a.revision(), before);  // NOLINT(bugprone-use-after-move): a moved-from map is a changed one
}

}  // namespace
}  // namespace qz
