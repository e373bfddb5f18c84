// Column titles and the parameter and result files of Optimizer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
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
// real run is refused before it is read into memory.
constexpr std::uintmax_t kMaxParamFileBytes = std::uintmax_t{1} << 30;

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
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

void Optimizer::writefile(const std::string& filename, const std::vector<ParamSet>& sets) {
  if (alltitles.empty()) createtitels();
  std::string text;
  append_csv_row(text, alltitles);
  std::vector<std::string> cells(alltitles.size());
  for (std::size_t r = 0; r < sets.size(); ++r) {
    for (std::size_t c = 0; c < alltitles.size(); ++c) {
      auto it = sets[r].find(alltitles[c]);
      if (it == sets[r].end())
        throw std::runtime_error(
            pyfmt("'{}': parameter set {} has no value for the column '{}'", filename, r, alltitles[c]));
      cells[c] = it->second.to_text();
    }
    append_csv_row(text, cells);
  }
  std::ofstream out(filename, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create the file '" + filename + "': " + system_reason());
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

void Optimizer::saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params) {
  writefile(filename, list_params);
}

void Optimizer::saveresultsets(const std::string& paramsfile_out) { writefile(paramsfile_out, results); }

std::int64_t Optimizer::loadparamsets(const std::string& paramsfile_in) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(paramsfile_in, ec);
  if (ec) throw std::runtime_error("cannot read the parameter file '" + paramsfile_in + "': " + ec.message());
  if (size > kMaxParamFileBytes)
    throw std::runtime_error(pyfmt("the parameter file '{}' is too large ({} bytes)", paramsfile_in, size));
  std::ifstream in(paramsfile_in, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open the parameter file '" + paramsfile_in + "': " + system_reason());
  std::ostringstream buf;
  buf << in.rdbuf();
  // A parameter file has one column per grid key and result: far more and
  // far longer fields than a candle file.
  const backtest::internal::CsvLimits limits{.max_fields = 100000, .max_field_bytes = 1 << 20};
  // A file saved by a spreadsheet may start with a byte-order mark, as the
  // configuration may.
  const std::string text = buf.str();
  std::vector<std::size_t> lines;
  auto rows = backtest::internal::parse_csv(without_utf8_bom(text), limits, paramsfile_in, &lines);
  if (rows.empty() || rows[0].empty())
    throw std::runtime_error("the parameter file '" + paramsfile_in + "' has no title row");
  std::vector<ParamSet> sets;
  sets.reserve(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // A cell too many shifts every value after it under the wrong title.
    if (rows[r].size() != rows[0].size())
      throw std::runtime_error(pyfmt(
          "'{}', line {}: {} {}, but the title row has {}{}", paramsfile_in, lines[r], rows[r].size(),
          rows[r].size() == 1 ? "cell" : "cells", rows[0].size(),
          rows[r].size() > rows[0].size() ? " (a decimal comma, as in 1,5, makes two cells of one)" : ""));
    ParamSet set;
    for (std::size_t c = 0; c < rows[0].size(); ++c) set[rows[0][c]] = std::move(rows[r][c]);
    sets.push_back(std::move(set));
  }
  alltitles = std::move(rows[0]);
  results = std::move(sets);
  return static_cast<std::int64_t>(results.size());
}

}  // namespace qz
