// The bot program for the exit-code tests: the real process (command line,
// configuration, exit code, closing lines), with pauses that do not wait, so
// a start-up failure ends at once instead of after its five seconds. The
// pauses themselves are checked in process (qzbot/start/entry_test.cpp).
#include "qzbot/start/entry.h"

namespace {

class NoWait : public qz::Sleeper {
 public:
  void sleep(double /*seconds*/) override {}
};

}  // namespace

int main(int argc, char** argv) {
  NoWait sleeper;
  return qz::qzbot_process(argc, argv, sleeper);
}
