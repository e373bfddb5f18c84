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
// It is armed at the start and over each run. The order path leaves a wait
// cut short in order (`stopped()` says why it ended): a sale refused for the
// request rate is not sent again, an order being looked up stays followed
// (also one whose placement's answer was lost, when the stop comes in a wait
// of the exchange client's: the placement's outcome is then unknown, never a
// refusal), and no order goes out after the stop.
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
  // Whether a stop ended its waits for good (they throw from then on).
  bool stopped() const { return stopped_; }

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
