// The floor of the backtester's runs: what any program that reads the same
// candle files and fits the same windows spends at least. scripts/bench-backtest.sh
// times it beside the runs and gives each run's time as a multiple of it.
//
//   qzbacktest_floor                                   an empty process
//   qzbacktest_floor <candle files>                    + the files read whole, every field of
//                                                        every row parsed with from_chars into one table
//   qzbacktest_floor --fits <census> <candle files>    + the least-squares sums and solutions of the
//                                                        trend searches the census counted (fit_census.cpp)
//
// The fits are those of floor_fits.h over the table's closes, the searches
// candle after candle. Nothing of the project's libraries is used, so that a
// change to the backtester never moves its floor. Prints the table's size and
// the sums of what it computed.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qzbacktest/bench/floor_fits.h"

namespace {

using qz::bench::floor_search;
using qz::bench::FloorFit;
using qz::bench::Searches;

// timestamp, open, high, low, close, weighted average, volume
constexpr std::size_t kFields = 7;
constexpr std::size_t kClose = 4;

struct Table {
  std::vector<double> values;  // kFields a row
  struct File {
    std::size_t first_row, rows;
  };
  std::vector<File> files;
};

// The whole file into `text`, whose storage serves every file in turn.
void read_file(const char* name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + name);
  in.seekg(0, std::ios::end);
  text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
}

// The rows of a file's text after its header, up to the date column of each.
void parse_rows(const std::string& text, Table& table) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && *p != '\n') ++p;
  ++p;
  const std::size_t first_row = table.values.size() / kFields;
  while (p < end) {
    std::int64_t time = 0;
    p = std::from_chars(p, end, time).ptr + 1;
    table.values.push_back(static_cast<double>(time));
    for (std::size_t k = 1; k < kFields; ++k) {
      double v = 0.0;
      p = std::from_chars(p, end, v).ptr + 1;
      table.values.push_back(v);
    }
    while (p < end && *p != '\n') ++p;
    ++p;
  }
  table.files.push_back({first_row, table.values.size() / kFields - first_row});
}

// Every file read whole and parsed into one table. Every value takes two
// bytes of its file at least (a digit and a comma): room for that many is
// reserved once, and only the pages the values fill are ever touched.
Table read_table(char** names, int count) {
  std::uintmax_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += std::filesystem::file_size(names[i]);
  Table table;
  table.values.reserve(static_cast<std::size_t>(bytes / 2));
  std::string text;
  for (int i = 0; i < count; ++i) {
    read_file(names[i], text);
    parse_rows(text, table);
  }
  return table;
}

std::vector<Searches> read_census(const char* name) {
  std::vector<Searches> census;
  std::FILE* in = std::fopen(name, "r");
  if (in == nullptr) return census;
  char kind[8];
  long long first, step, windows, count;
  while (std::fscanf(in, "%7s %lld %lld %lld %lld", kind, &first, &step, &windows, &count) == 5)
    census.push_back({std::string(kind) == "quad", first, step, windows, count});
  std::fclose(in);
  return census;
}

// Every search of the census. As in a run, the searches go candle after
// candle, every file's at each: the rows a search reads are mostly still in
// the cache from the search before it on the same file.
double fit_all(const Table& table, const std::vector<Searches>& census) {
  double checksum = 0.0;
  const std::int64_t files = static_cast<std::int64_t>(table.files.size());
  for (const Searches& s : census) {
    const std::int64_t longest = s.first + (s.windows - 1) * s.step;
    for (std::int64_t c = 0; c < s.count; ++c) {
      const Table::File& f = table.files[static_cast<std::size_t>(c % files)];
      const std::int64_t rows = static_cast<std::int64_t>(f.rows);
      if (rows < longest) continue;
      const std::int64_t newest =
          static_cast<std::int64_t>(f.first_row) + longest - 1 + (c / files) % (rows - longest + 1);
      const FloorFit best =
          floor_search(&table.values[static_cast<std::size_t>(newest) * kFields + kClose], kFields, s);
      checksum += best.r2 + best.trend;
    }
  }
  return checksum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return 0;
  int arg = 1;
  std::vector<Searches> census;
  if (std::string(argv[1]) == "--fits" && argc >= 3) {
    census = read_census(argv[2]);
    if (census.empty()) {
      std::fprintf(stderr, "qzbacktest_floor: no searches in %s\n", argv[2]);
      return 1;
    }
    arg = 3;
  }
  try {
    const Table table = read_table(argv + arg, argc - arg);
    double table_sum = 0.0;
    for (double v : table.values) table_sum += v;
    const double fits_sum = census.empty() || table.files.empty() ? 0.0 : fit_all(table, census);
    std::printf("%zu values, sum %.17g; fits %.17g\n", table.values.size(), table_sum, fits_sum);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzbacktest_floor: %s\n", e.what());
    return 1;
  }
  return 0;
}
