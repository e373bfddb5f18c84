// Runs one seed of the bot's simulation and says what it found:
//   qzsimulate --seed 17 [--venue binance|kucoin] [--hours 336] [--faults all,-kill] [--shrink]
//              [--output <file>]   (the bot's console output of every start)
//              [--candles <folder>]   (the real candles the market runs on; default: the build's)
// Prints one line of figures (and the violations, with the command that runs
// the seed again); exits 1 when an invariant broke, 2 on bad arguments.
// With --shrink a failing seed is run again with the kinds of fault off one
// by one and with fewer hours, as long as the same invariant still breaks,
// and the smallest run found is printed. scripts/simulate.sh runs many seeds.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "simulation/driver.h"
#include "simulation/shrink.h"

namespace {

constexpr const char* kUsage =
    "usage: qzsimulate --seed N [--venue binance|kucoin] [--hours H] [--clean-hours H] [--faults KINDS]\n"
    "                  [--shrink] [--output FILE] [--candles FOLDER]\n"
    "  Runs one seed of the bot's seeded simulation and says what it found (exit 1: an invariant broke,\n"
    "  2: bad arguments). --faults: all (default), every (also the kinds played only when named), or\n"
    "  kinds, with - to leave one out (all,-kill); --output: the bot's console of every start;\n"
    "  --candles: the folder of the real candles.\n"
    "  -h, --help  print this text and end";

// The value of a whole-number option, as Python's int() reads it, within
// [least, most]; a refusal names the option and what it takes.
std::int64_t whole_number(const std::string& option, const std::string& text, std::int64_t least,
                          std::int64_t most) {
  std::int64_t v = least - 1;
  try {
    v = qz::to_int(text);
  } catch (const qz::ConversionError&) {
  }
  if (v < least || v > most) {
    throw std::invalid_argument(
        qz::pyfmt("{} takes a whole number from {} to {}, not {}", option, least, most, qz::py_repr(text)));
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qz::simulation;
  setenv("TZ", "UTC", 1);
  SimOptions o;
  bool shrink = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-h" || std::string(argv[i]) == "--help") {
      std::cout << kUsage << std::endl;
      return 0;
    }
  }
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " wants a value");
        return argv[++i];
      };
      constexpr std::int64_t kMostHours = std::numeric_limits<int>::max();
      if (a == "--seed") {
        o.seed = static_cast<unsigned>(whole_number(a, value(), 0, std::numeric_limits<unsigned>::max()));
      } else if (a == "--venue") {
        o.venue = value();
        if (o.venue != "binance" && o.venue != "kucoin")
          throw std::invalid_argument("--venue takes binance or kucoin, not " + qz::py_repr(o.venue));
      } else if (a == "--hours") {
        o.hours = static_cast<int>(whole_number(a, value(), 1, kMostHours));
      } else if (a == "--clean-hours") {
        o.clean_hours = static_cast<int>(whole_number(a, value(), 0, kMostHours));
      } else if (a == "--faults") {
        const std::string kinds = value();
        try {
          o.faults = FaultKinds::parse(kinds);
        } catch (const std::invalid_argument& e) {
          throw std::invalid_argument(a + ": " + e.what());
        }
      } else if (a == "--candles") {
        o.candles = value();
      } else if (a == "--output") {
        o.output_file = value();
      } else if (a == "--shrink") {
        shrink = true;
      } else {
        throw std::invalid_argument("unknown argument " + qz::py_repr(a) + ": -h lists the options");
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "qzsimulate: " << e.what() << "\n";
    return 2;
  } catch (...) {
    std::cerr << "qzsimulate: bad arguments\n";
    return 2;
  }
  SimResult r;
  try {
    r = simulate(o);
  } catch (const std::exception& e) {
    // No real candles, or a run longer than they are.
    std::cerr << "qzsimulate: " << e.what() << "\n";
    return 2;
  }
  if (r.ok()) {
    std::cout << "ok: " << r.figures() << std::endl;
    return 0;
  }
  std::cout << "FAILED: " << r.report() << std::flush;
  if (shrink) {
    const SimResult small =
        shrink_failure(r, [](const std::string& step) { std::cout << "  " << step << std::endl; });
    std::cout << "smallest run found:\n" << small.report() << std::flush;
  }
  return 1;
}
