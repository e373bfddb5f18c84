// Candle preparation: every pair's candle file read (or downloaded when it
// does not cover the span plus the look-back), the pair objects, the trend
// caches with -w, and the shared price matrix.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "qzbacktest/config/file_names.h"
#include "qzbacktest/data/cache_files.h"
#include "qzbacktest/data/candle_download.h"
#include "qzbacktest/data/price_matrix.h"
#include "qzbacktest/driver_state.h"
#include "qzbacktest/interrupt.h"
#include "qzbacktest/optimizer/run_pool.h"
#include "qzcandlefile/candle_file.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/cpu_share.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::driver_internal {

namespace {

// The candle files are read all at once, each on its own thread, before the
// pairs are checked one after another. A file named twice (a pair listed
// twice, or names that differ only in case) is read ahead only the first
// time: a download for that pair may rewrite it before the pair comes again.
std::vector<std::optional<backtest::CandleFileRead>> read_ahead(const std::vector<std::string>& datafilenames,
                                                                const BacktestConfigValues& cfg,
                                                                double lookback_start) {
  std::vector<std::string> first_names;
  std::vector<std::size_t> first_index;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < datafilenames.size(); ++i) {
    if (seen.insert(to_lower(datafilenames[i])).second) {
      first_names.push_back(datafilenames[i]);
      first_index.push_back(i);
    }
  }
  // A "threads" value that does not read stops the program where the runs
  // are set up; here it only means reading on this thread.
  int threads = 1;
  try {
    threads = configured_threads(cfg);
  } catch (const ConversionError&) {
  }
  threads = std::min(threads, usable_cpus());
  std::vector<backtest::CandleFileRead> read =
      backtest::read_candle_files(first_names, lookback_start, cfg.maxenddate, threads, cfg.period_secs);
  std::vector<std::optional<backtest::CandleFileRead>> out(datafilenames.size());
  for (std::size_t k = 0; k < read.size(); ++k) out[first_index[k]] = std::move(read[k]);
  return out;
}

// The candle files of sample/data: a run that misses these most likely runs
// in another folder than the one that holds its data/.
constexpr std::string_view kSampleFiles[] = {"btc_eth_1h.csv", "btc_ltc_1h.csv", "btc_xrp_1h.csv",
                                             "usdt_btc_1h.csv"};

// A file of `file`'s folder whose name is `file`'s in other letter cases
// ("BTC_ADA_1h.csv"), or "" (at most kMaxListed names are looked at).
std::string same_name_in_other_case(const std::filesystem::path& file) {
  constexpr std::size_t kMaxListed = 10000;
  const std::string wanted = to_lower(file.filename().string());
  std::error_code ec;
  std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec);
  for (std::size_t n = 0; !ec && it != std::filesystem::directory_iterator() && n < kMaxListed; ++n) {
    const std::string name = it->path().filename().string();
    if (name != file.filename().string() && to_lower(name) == wanted)
      return (file.parent_path() / name).string();
    it.increment(ec);
  }
  return "";
}

// Why a pair has no candles: a file that is not there is named as missing
// when no download was tried, not as a failed download, with what helps:
// its name in lower case, the folder that holds one's data/, or a file of
// one's own or a download.
std::string no_candles_line(const std::string& name, const std::string& datafilename, bool no_download) {
  if (!no_download) return pyfmt("  error downloading candle data for {}", to_lower(name));
  std::error_code ec;
  if (std::filesystem::exists(datafilename, ec))
    return pyfmt("  '{}' holds no candles, and none were downloaded", datafilename);
  const std::string folder = std::filesystem::current_path(ec).string();
  const std::filesystem::path file(datafilename);
  if (const std::string other = same_name_in_other_case(file); !other.empty())
    return pyfmt("  {} not found in {}; '{}' is there: candle file names are lower case - rename it",
                 datafilename, folder, strip_control(other));
  const std::string base = file.filename().string();
  const std::string data = file.parent_path().empty() ? "." : file.parent_path().string();
  const std::string own =
      file.parent_path().empty()
          ? folder
          : (std::filesystem::path(folder) / file.parent_path()).lexically_normal().string();
  if (std::find(std::begin(kSampleFiles), std::end(kSampleFiles), base) != std::end(kSampleFiles))
    return pyfmt(
        "  {} not found in {}: run qzbacktest in the folder that holds your {}/ folder (the sample's is "
        "sample/), or put your candle files into {}",
        datafilename, folder, data, own);
  return pyfmt(
      "  {} not found in {}: put your candle file of {} into {} as {}, or set cryptocompare_key in [test] "
      "to download it",
      datafilename, folder, to_lower(name), own, base);
}

}  // namespace

void prepare_candles(DriverState& st) {
  auto& cfg = st.cfg;
  auto& data = st.data;
  const double lookback_start =
      cfg.maxstartdate - static_cast<double>(cfg.lenmax) * static_cast<double>(cfg.period_secs);
  std::vector<std::string> list_missing;
  backtest::DownloadRun downloads;
  st.dict_coinpairs.clear();
  data.close_before.clear();
  CandleSpan btc_span;
  // A pair name that cannot become a file name stops the program at its own
  // pair: the files are read ahead only up to it.
  std::vector<std::string> datafilenames;
  try {
    for (const auto& name : cfg.list_coinnames)
      datafilenames.push_back(backtest::candle_filename(st.settings.dir_data, name, cfg.period));
  } catch (...) {
  }
  std::vector<std::optional<backtest::CandleFileRead>> reads = read_ahead(datafilenames, cfg, lookback_start);
  for (std::size_t i = 0; i < cfg.list_coinnames.size(); ++i) {
    // A download can take its time: a stop signal is taken before each pair.
    backtest::throw_if_interrupted();
    const std::string& name = cfg.list_coinnames[i];
    print(pyfmt("- checking pair '{}' ...", to_lower(name)));
    const std::string datafilename = backtest::candle_filename(st.settings.dir_data, name, cfg.period);
    backtest::LoadedCandleNumbers loaded;
    if (i < reads.size() && reads[i]) {
      print_raw(reads[i]->output);
      if (reads[i]->error) std::rethrow_exception(reads[i]->error);
      loaded = std::move(reads[i]->loaded);
    } else {
      loaded = backtest::qz_loadcandlenumbers(datafilename, lookback_start, cfg.maxenddate, cfg.period_secs);
    }
    bool found = loaded.flg_download == 0;
    // Whether this pair's download is tried at all (a key, and the service
    // not found unreachable before).
    const bool tries_download = !found && !st.settings.cc_key.empty() && !downloads.unreachable;
    if (!found) {
      // The file's rows of the span are read as the run will read them, and
      // their errors named by file and line, before a download rewrites it.
      backtest::ConvertedCandles from_file =
          backtest::qz_convertcandles(loaded.data, lookback_start, cfg.maxenddate, &loaded.where);
      const backtest::CandleFileRows rows = backtest::qz_downloadcandles(
          name, datafilename, std::move(loaded.data), lookback_start, cfg.maxenddate, cfg.period,
          cfg.period_secs, st.settings.cc_key, downloads, &loaded.where);
      if (!rows.empty()) {
        // Without a download they are the file's own rows, with their lines.
        loaded.converted = tries_download ? backtest::qz_convertcandles(rows, lookback_start, cfg.maxenddate)
                                          : std::move(from_file);
        found = true;
      }
    }
    if (found) {
      backtest::ConvertedCandles& c = loaded.converted;
      // Rows that reach back before the matrix but miss its first candle:
      // that candle is a gap after the one before.
      if (c.close_before && !c.data_usdt.empty() && c.data_usdt.front()[0] > lookback_start)
        data.close_before.insert_or_assign(name, *c.close_before);
      if (name == "BTC/USDT") btc_span = {datafilename, c.first_row, c.last_row};
      data.candledata[name] = std::move(c.data_usdt);
      data.candledata_btc[name] = std::move(c.data_btc);
    } else {
      // Said as it happens, not only in the end's line of the pairs left out.
      print(no_candles_line(name, datafilename, !tries_download) +
            (name == "BTC/USDT" ? "" : pyfmt(" - {} is left out of this run", name)));
      list_missing.push_back(name);
      st.pairs_left_out.emplace_back(name, "no candle data");
    }
    std::fflush(stdout);
  }
  if (st.cl.flag_downloadonly) {
    // Only candles that cover the intervals and their look-back are what
    // -dlo was asked for: a script that goes on to the runs must know.
    const bool complete = downloads.incomplete.empty();
    print(complete ? std::string("\nAll candles data found or downloaded - exiting ...")
                   : pyfmt("\nThe candles of {} could not be completed (see above) - exiting ...",
                           join(downloads.incomplete, ", ")));
    if (!st.pairs_left_out.empty()) print(pairs_left_out_line(st));
    throw ExitRequest{complete ? 0 : 1};
  }
  for (const auto& name : list_missing) {
    auto it = std::find(cfg.list_coinnames.begin(), cfg.list_coinnames.end(), name);
    if (it != cfg.list_coinnames.end()) cfg.list_coinnames.erase(it);
  }
  data.list_coinnames = cfg.list_coinnames;

  if (cfg.cache_enable == 1) {
    st.cachefilename = "cache_" + cfg.period + ".txt";
    std::vector<backtest::CacheOfCandles> pairs;
    for (const auto& name : cfg.list_coinnames)
      pairs.push_back({name, to_lower(backtest::candle_filename(st.settings.dir_data, name, cfg.period))});
    st.stale_caches = backtest::stale_caches(st.cachefilename, pairs, cfg.strategy);
  }
  if (cfg.cache_enable == 1 && st.cl.write_cache == 1) {
    st.wholecache.clear();
    for (const auto& name : cfg.list_coinnames) st.wholecache[name];
    const double t0 = default_clock().now();
    backtest::qz_loadallcaches(st.cachefilename, st.wholecache, cfg.strategy, {-1, -1}, st.stale_caches);
    print(pyfmt("Loaded {} coin caches in {} seconds", st.wholecache.size(),
                static_cast<std::int64_t>(default_clock().now() - t0)));
  }

  const auto btc = data.candledata.find("BTC/USDT");
  if (btc == data.candledata.end()) {
    const std::string file = backtest::candle_filename(st.settings.dir_data, "BTC/USDT", cfg.period);
    std::error_code ec;
    const std::string why = std::filesystem::exists(file, ec)
                                ? "holds no candles"
                                : "is not in " + std::filesystem::current_path(ec).string();
    throw std::runtime_error(pyfmt(
        "the candle file of BTC/USDT '{}' {}, and none was downloaded: the run cannot start without the "
        "reference pair",
        file, why));
  }
  if (btc->second.empty())
    throw std::runtime_error(
        "no candle of BTC/USDT lies in the test intervals and their look-back; the run "
        "cannot start without the reference pair");
  // Nothing is sized from the dates before they are found inside the candles:
  // a year 0020 for 2020 would ask for gigabytes of rows.
  check_intervals_against_candles(st, btc_span);
  for (const auto& name : cfg.list_coinnames)
    st.dict_coinpairs.insert_or_assign(name, QZPair(name, cfg.lenmax));
  const std::int64_t arraysize =
      backtest::compute_arraysize(cfg.maxstartdate, cfg.maxenddate, cfg.lenmax, cfg.period_secs);
  data.create_matrix(arraysize, cfg.period_secs);
  // The time axis starts at the look-back's start, which lies on the candle
  // grid, wherever the first candle of BTC/USDT is.
  backtest::qz_createtimestamps(data, lookback_start, arraysize, cfg.period_secs);
  print("");
  backtest::qz_addprices(data, "BTC/USDT", 0, data.candledata.at("BTC/USDT"));
  for (std::size_t i = 0; i < cfg.list_coinnames.size(); ++i)
    if (cfg.list_coinnames[i] != "BTC/USDT")
      backtest::qz_addprices(data, cfg.list_coinnames[i], i, data.candledata.at(cfg.list_coinnames[i]));
  print(pyfmt("Added prices of {} coins", cfg.list_coinnames.size()));
  for (const auto& name : cfg.list_coinnames) {
    if (data.is_tradeable(name)) continue;
    print(pyfmt("- {} is left out of this run: its price data is rejected", name));
    st.pairs_left_out.emplace_back(name, "price data rejected");
  }
}

std::string pairs_left_out_line(const DriverState& st) {
  if (st.pairs_left_out.empty()) return {};
  std::vector<std::string> items;
  for (const auto& [name, why] : st.pairs_left_out) items.push_back(name + " (" + why + ")");
  return "\nPairs left out of this run: " + join(items, ", ");
}

}  // namespace qz::driver_internal
