/*
 * Writes the CSV and the log of a run through two owned streams, where a null stream means that
 * protocol is off or closed. open creates both or neither, the write methods check the stream
 * after each write, and closing releases it. The names outlive the streams, so discard can still
 * remove files that were already closed.
 */
#include "qzbacktest/run/run_protocol.h"

#include <filesystem>
#include <stdexcept>

#include "qzbacktest/system_reason.h"
#include "qzhelper/csv_table.h"
#include "qzhelper/pyformat.h"

namespace qz::backtest {

namespace {

std::unique_ptr<std::ofstream> create(const std::string& name) {
  // Binary: a line feed reaches the file as one byte; the CSV rows carry their own CR LF.
  auto f = std::make_unique<std::ofstream>(name, std::ios::binary | std::ios::trunc);
  if (!*f) throw ProtocolWriteError("cannot create the protocol file '" + name + "': " + system_reason());
  return f;
}

// Output is buffered, so a full disk may show up at a later write or at the close instead of at
// the row that caused it.
void check(const std::ofstream& f, const std::string& name, const char* what) {
  if (!f)
    throw ProtocolWriteError(std::string(what) + " the protocol file '" + name +
                             "' failed: " + system_reason());
}

void close(std::unique_ptr<std::ofstream>& f, const std::string& name) {
  if (!f) return;
  f->close();
  const bool ok = !f->fail();
  // The state is read before the stream goes, and the stream goes before the throw: after a failed
  // close the pointer is null and a second close does nothing.
  f.reset();
  if (!ok) throw ProtocolWriteError("closing the protocol file '" + name + "' failed: " + system_reason());
}

}  // namespace

RunProtocol RunProtocol::open(const std::string& base) {
  RunProtocol p;
  // Both names are set before anything is created, because discard needs them to clean up when the
  // second file fails.
  p.csvfilename_ = base + ".csv";
  p.logfilename_ = base + ".log";
  try {
    p.csv_ = create(p.csvfilename_);
    p.csv_row({"time", "date", "equity", "balance", "coins", "range", "buyandhold", "info"});
    p.log_ = create(p.logfilename_);
  } catch (const ProtocolWriteError&) {
    p.discard();
    throw;
  }
  return p;
}

void RunProtocol::write(std::string_view text) {
  if (!log_) return;
  log_->write(text.data(), static_cast<std::streamsize>(text.size()));
  check(*log_, logfilename_, "writing");
}

void RunProtocol::csv_row(std::initializer_list<Value> fields) {
  if (!csv_) return;
  std::string row;
  for (const Value& v : fields) {
    // Compares addresses, not values, so the comma is left out before the first field even if a
    // later one is equal to it.
    if (&v != fields.begin()) row += ',';
    row += csv_field(py_str(v));
  }
  row += "\r\n";
  csv_->write(row.data(), static_cast<std::streamsize>(row.size()));
  check(*csv_, csvfilename_, "writing");
}

void RunProtocol::close_csv() { close(csv_, csvfilename_); }
void RunProtocol::close_log() { close(log_, logfilename_); }

void RunProtocol::discard() {
  // No name means open was never used, so there is nothing to remove.
  if (csvfilename_.empty()) return;
  // The streams are closed first, since some systems do not remove a file that is still open.
  csv_.reset();
  log_.reset();
  // Only the files: a folder in a protocol's place is no part of the run.
  for (const std::string* name : {&csvfilename_, &logfilename_}) {
    // Errors of the removal are dropped here, so that open can rethrow the failure that led to it.
    std::error_code ec;
    if (!std::filesystem::is_directory(*name, ec)) std::filesystem::remove(*name, ec);
  }
}

}  // namespace qz::backtest
