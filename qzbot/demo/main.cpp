// qzbot_demo: the bot's paper demo (see paper_demo.h); scripts/demo-bot.sh
// builds and runs it on the shipped sample.
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qzbot/demo/paper_demo.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/version.h"

int main(int argc, char** argv) {
  // The sample's candles are UTC hours; dates in the output follow them.
  setenv("TZ", "UTC", 1);
  tzset();
  try {
    const qz::demo::DemoOptions options =
        qz::demo::parse_demo_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << qz::demo::demo_usage();
      return 0;
    }
    if (options.version) {
      std::cout << "qzbot_demo " << qz::QZBotVersion << ", build " << qz::build_version() << "\n";
      return 0;
    }
    return qz::demo::run_paper_demo(options);
  } catch (const std::exception& e) {
    // One line that says what is wrong; --help gives the usage.
    std::cerr << "qzbot_demo: " << e.what() << "\n";
  } catch (const qz::QZException& e) {
    std::cerr << "qzbot_demo: " << e.message() << "\n";
  }
  return 1;
}
