// The bot's waits outside its main loop's own wait (the pauses between the
// tries of the markets and the balances, the exchange client's waits for
// its rate limits): while armed, a stop asked for (a signal) ends them within
// two seconds, as the main loop's wait ends, instead of letting the bot try
// on for a minute after Ctrl-C.
//
//   bot::StopAwareSleeper waits(inner, [&] { bot.handle_signal(); });
//   {
//     bot::StopAwareSleeper::Armed armed(waits);
//     waits.sleep(15);   // in steps of at most 2 s; a stop: on_stop(), then BotStopped
//   }
//
// It is armed only where a wait may be left halfway without harm: reads at
// the start and at the beginning of a run. An order's waits are not armed:
// an order that is sent is looked at after its wait, whatever was asked.
// Once stopped, every armed wait ends at once (a failure handler that took
// the stop for a failed read meets it again at its next wait).
#pragma once

#include <functional>
#include <utility>

#include "qzhelper/clock.h"

namespace qz::bot {

class StopAwareSleeper : public Sleeper {
 public:
  StopAwareSleeper(Sleeper& inner, std::function<void()> on_stop)
      : inner_(inner), on_stop_(std::move(on_stop)) {}
  void sleep(double seconds) override;

  class Armed {
   public:
    explicit Armed(StopAwareSleeper& s) : s_(s), was_(s.armed_) { s_.armed_ = true; }
    ~Armed() { s_.armed_ = was_; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

   private:
    StopAwareSleeper& s_;
    bool was_;
  };

  static constexpr double kStep = 2.0;  // seconds

 private:
  // Throws BotStopped once a stop was asked for (calling on_stop the first time).
  void check();

  Sleeper& inner_;
  std::function<void()> on_stop_;
  bool armed_ = false;
  bool stopped_ = false;
};

}  // namespace qz::bot
