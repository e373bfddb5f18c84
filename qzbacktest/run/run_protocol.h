// The two protocol files of one backtest run: the CSV protocol (one row per
// candle) and the run log (parameter listing, checks, fills, summary).
//
//   qz::backtest::RunProtocol p = qz::backtest::RunProtocol::open("out__a_0007");  // or RunProtocol{} (off)
//   p.write("text\n");                  // run log, written unchanged
//   p.csv_row({ts, date, equity, ...}); // RFC 4180, CR LF, floats as repr
//   strat.strat_execute(pairs, "sell/backtest", p.log());  // nullptr when off
//
// Off, nothing is created or touched and every write is a no-op; callers test
// on() before formatting a line so a run without protocols formats nothing.
// Both files are replaced when they exist, written with plain buffered output
// (line feeds unchanged) and closed by close_csv()/close_log() or, after an
// error, when the object goes away. A failed create, write or close throws
// ProtocolWriteError naming the file; the files of a protocol whose creation
// failed half-way are removed.
#pragma once

#include <fstream>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qzhelper/value.h"

namespace qz::backtest {

// A protocol file that could not be created, written or closed (a full
// disk, a folder in the file's place).
class ProtocolWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunProtocol {
 public:
  RunProtocol() = default;  // off
  // Creates "<base>.csv" with its header row, then "<base>.log".
  static RunProtocol open(const std::string& base);

  bool on() const { return log_ != nullptr; }
  std::ostream* log() { return log_.get(); }
  const std::string& csvfilename() const { return csvfilename_; }
  const std::string& logfilename() const { return logfilename_; }

  void write(std::string_view text);
  // Texts unchanged, integers in decimal, floats as their shortest round-trip text.
  void csv_row(std::initializer_list<Value> fields);
  void close_csv();
  void close_log();
  // Closes both files and removes them: a run that was stopped leaves no
  // protocol cut short.
  void discard();

 private:
  std::unique_ptr<std::ofstream> csv_;
  std::unique_ptr<std::ofstream> log_;
  std::string csvfilename_;
  std::string logfilename_;
};

}  // namespace qz::backtest
