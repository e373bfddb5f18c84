// The switches of the kinds of fault, as the command line and the test's
// environment spell them.
#include "simulation/fault_kinds.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qz::simulation {
namespace {

TEST(FaultKinds, ReadFromLeftToRight) {
  struct Case {
    const char* text;
    const char* on;
  };
  for (const Case& c :
       {Case{"all",
             "reads,rate,lost,late,twice,partial,resting,site_cancel,outside,chat_down,"
             "chat_flood,restart,kill,lags,purge,store_lock,full_disk,kill_step,clock,chat_refused,chat_"
             "updates,pool"},
        Case{"all,-kill,-restart,-purge,-kill_step",
             "reads,rate,lost,late,twice,partial,resting,site_cancel,outside,"
             "chat_down,chat_flood,lags,store_lock,full_disk,clock,chat_refused,chat_updates,pool"},
        Case{"every",
             "reads,rate,lost,late,twice,partial,resting,site_cancel,outside,chat_down,chat_flood,restart,"
             "kill,"
             "lags,purge,store_lock,full_disk,kill_step,clock,chat_refused,chat_updates,pool,ban_start,clock_"
             "off,stop_wait,lookup_lag,odd_figures,step_after_wait,chat_tick,stop_lookup,site_lock,funds_"
             "gone,clock_restart,stoploss_rest,stoploss_gateway,market_closed"},
        Case{
            "all,clock_off,-reads",
            "rate,lost,late,twice,partial,resting,site_cancel,outside,chat_down,chat_flood,restart,kill,lags,"
            "purge,store_lock,full_disk,kill_step,clock,chat_refused,chat_updates,pool,clock_off"},
        Case{"none", "none"}, Case{"", "none"}, Case{" lost , twice", "lost,twice"},
        Case{"lost,none,kill", "kill"},
        // A kind on only where it is named: "all" leaves the seeds' draws as they were.
        Case{"all,stop_wait",
             "reads,rate,lost,late,twice,partial,resting,site_cancel,outside,chat_down,"
             "chat_flood,restart,kill,lags,purge,store_lock,full_disk,kill_step,clock,chat_refused,chat_"
             "updates,pool,stop_wait"}}) {
    EXPECT_EQ(FaultKinds::parse(c.text).text(), c.on) << c.text;
  }
}

TEST(FaultKinds, TheTextReadsBackToTheSameSwitches) {
  FaultKinds k = FaultKinds::all();
  k.set(Fault::chat_flood, false);
  EXPECT_EQ(FaultKinds::parse(k.text()).text(), k.text());
  EXPECT_FALSE(FaultKinds::parse(k.text()).on(Fault::chat_flood));
}

TEST(FaultKinds, AnUnknownWordIsNamed) {
  try {
    FaultKinds::parse("reads,timeouts");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'timeouts'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace qz::simulation
