// Column titles and the parameter and result files of Optimizer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qzbacktest/optimizer/optimizer.h"
#include "qzbacktest/system_reason.h"
#include "qzcandlefile/csv_text.h"
#include "qzhelper/csv_table.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/utf8_bom.h"

namespace qz {

namespace {

// Parameter files are text the program wrote itself; a file far beyond any
// real run is refused before it is read.
constexpr std::uintmax_t kMaxParamFileBytes = std::uintmax_t{1} << 30;

// Written rows are handed to the file in pieces of about this size.
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The texts of `set` under `titles`; false (and the first title it lacks in
// `missing`) for a set without one of them.
bool cells_of(const ParamSet& set, const std::vector<std::string>& titles, std::vector<std::string>& cells,
              std::string& missing) {
  cells.resize(titles.size());
  for (std::size_t c = 0; c < titles.size(); ++c) {
    auto it = set.find(titles[c]);
    if (it == set.end()) {
      missing = titles[c];
      return false;
    }
    cells[c] = it->second.to_text();
  }
  return true;
}

[[noreturn]] void no_column(const std::string& filename, std::int64_t r, const std::string& title) {
  throw std::runtime_error(
      pyfmt("'{}': parameter set {} has no value for the column '{}'", filename, r, title));
}

// The title row and `count` rows, each made by `row(r, cells)`, into
// `filename`, in pieces; a file that cannot be written whole is removed.
template <class Row>
void write_rows(const std::string& filename, const std::vector<std::string>& titles, std::size_t count,
                Row row) {
  std::ofstream out(filename, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create the file '" + filename + "': " + system_reason());
  std::string text;
  append_csv_row(text, titles);
  std::vector<std::string> cells;
  for (std::size_t r = 0; r < count; ++r) {
    row(r, cells);
    append_csv_row(text, cells);
    if (text.size() >= kWriteBytes) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    const std::string why = system_reason();
    // A file cut short (a full disk) is no parameter file: nothing of it stays.
    std::error_code ec;
    std::filesystem::remove(filename, ec);
    throw std::runtime_error("cannot write the file '" + filename + "': " + why);
  }
}

}  // namespace

void Optimizer::createtitels() {
  std::vector<std::string> columns = strategy_columns(strategy);
  std::vector<std::string> resulttitles;
  for (const auto& t : list_testintervals)
    for (const char* metric : {"_equity", "_ath", "_maxdd", "_proffact", "_ulcer", "_kelly"})
      resulttitles.push_back(t + metric);
  resulttitles.push_back("idx");
  for (const auto& t : list_testintervals) resulttitles.push_back("rank_" + t);
  resulttitles.push_back("rank_all");
  resulttitles.push_back("rank_bal");
  for (const auto& name : params) {
    if (contains(columns, name) || contains(resulttitles, name) || name == "cache_enable") continue;
    columns.push_back(name);
  }
  columns.insert(columns.end(), resulttitles.begin(), resulttitles.end());
  alltitles = std::move(columns);
}

void Optimizer::saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params) {
  if (alltitles.empty()) createtitels();
  std::string missing;
  write_rows(filename, alltitles, list_params.size(), [&](std::size_t r, std::vector<std::string>& cells) {
    if (!cells_of(list_params[r], alltitles, cells, missing))
      no_column(filename, static_cast<std::int64_t>(r), missing);
  });
}

void Optimizer::saveresultsets(const std::string& paramsfile_out) {
  if (alltitles.empty()) createtitels();
  std::string missing;
  write_rows(paramsfile_out, alltitles, results.size(), [&](std::size_t r, std::vector<std::string>& cells) {
    if (!results.texts(r, alltitles, cells, &missing))
      no_column(paramsfile_out, static_cast<std::int64_t>(r), missing);
  });
}

std::int64_t Optimizer::loadparamsets(const std::string& paramsfile_in) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(paramsfile_in, ec);
  if (ec) throw std::runtime_error("cannot read the parameter file '" + paramsfile_in + "': " + ec.message());
  if (size > kMaxParamFileBytes)
    throw std::runtime_error(pyfmt("the parameter file '{}' is too large ({} bytes)", paramsfile_in, size));
  std::ifstream in(paramsfile_in, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open the parameter file '" + paramsfile_in + "': " + system_reason());
  // A parameter file has one column per grid key and result: far more and
  // far longer fields than a candle file.
  const backtest::internal::CsvLimits limits{.max_fields = 100000, .max_field_bytes = 1 << 20};
  std::vector<std::string> titles;
  std::shared_ptr<const SetTable::Shape> shape;
  SetTable sets;
  bool first = true;
  backtest::internal::CsvReader reader(
      limits, paramsfile_in, [&](backtest::internal::CsvRow& row, std::size_t line) {
        if (first) {
          first = false;
          if (row.empty())
            throw std::runtime_error("the parameter file '" + paramsfile_in + "' has no title row");
          titles = row;
          shape = SetTable::make_shape(titles);
          return;
        }
        // A cell too many shifts every value after it under the wrong title.
        if (row.size() != titles.size())
          throw std::runtime_error(pyfmt(
              "'{}', line {}: {} {}, but the title row has {}{}", paramsfile_in, line, row.size(),
              row.size() == 1 ? "cell" : "cells", titles.size(),
              row.size() > titles.size() ? " (a decimal comma, as in 1,5, makes two cells of one)" : ""));
        sets.push_texts(shape, row);
      });
  std::string piece(std::size_t{1} << 20, '\0');
  bool start = true;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    std::string_view got(piece.data(), static_cast<std::size_t>(in.gcount()));
    // A file saved by a spreadsheet may start with a byte-order mark, as the
    // configuration may.
    if (start) got = without_utf8_bom(got);
    start = false;
    reader.feed(got);
  }
  if (in.bad())
    throw std::runtime_error("cannot read the parameter file '" + paramsfile_in + "': " + system_reason());
  reader.finish();
  if (first) throw std::runtime_error("the parameter file '" + paramsfile_in + "' has no title row");
  alltitles = std::move(titles);
  results = std::move(sets);
  return static_cast<std::int64_t>(results.size());
}

ParamFileWriter::ParamFileWriter(Optimizer& opt, std::string filename)
    : opt_(opt), filename_(std::move(filename)), tmp_(filename_ + ".tmp") {
  if (opt_.alltitles.empty()) opt_.createtitels();
  out_.open(tmp_, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("cannot create the file '" + filename_ + "': " + system_reason());
  append_csv_row(buffer_, opt_.alltitles);
}

ParamFileWriter::~ParamFileWriter() {
  if (finished_) return;
  out_.close();
  std::error_code ec;
  std::filesystem::remove(tmp_, ec);
}

void ParamFileWriter::write(const ParamSet& set) {
  std::string missing;
  if (!cells_of(set, opt_.alltitles, cells_, missing)) no_column(filename_, count_, missing);
  append_csv_row(buffer_, cells_);
  ++count_;
  if (buffer_.size() >= kWriteBytes) flush();
}

void ParamFileWriter::flush() {
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void ParamFileWriter::finish() {
  flush();
  out_.close();
  if (!out_) throw std::runtime_error("cannot write the file '" + filename_ + "': " + system_reason());
  std::error_code ec;
  std::filesystem::rename(tmp_, filename_, ec);
  if (ec) throw std::runtime_error("cannot write the file '" + filename_ + "': " + ec.message());
  finished_ = true;
}

}  // namespace qz
