// Candle preparation: every pair's candle file read (or downloaded when it
// does not cover the span plus the look-back), the pair objects, the trend
// caches with -w, and the shared price matrix.
#include <chrono>

#include "qzbacktest/candle_file.h"
#include "qzbacktest/driver_state.h"
#include "qzbacktest/file_names.h"
#include "qzbacktest/cache_files.h"
#include "qzbacktest/candle_download.h"
#include "qzbacktest/price_matrix.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::driver_internal {

// Fills candledata and candledata_btc pair by pair, drops the pairs without candles, and only then
// sizes the matrix, since a pair's position in the final list is its index there.
void prepare_candles(DriverState& st) {
  auto& cfg = st.cfg;
  auto& data = st.data;
  // The longest window must be filled before the first test candle: lenmax 200 with 3600-second
  // candles starts the span 720000 seconds earlier.
  const double lookback_start = cfg.maxstartdate - static_cast<double>(cfg.lenmax * cfg.period_secs);
  std::vector<std::string> list_missing;
  backtest::DownloadRun downloads;
  st.dict_coinpairs.clear();
  for (const auto& name : cfg.list_coinnames) {
    QZPair pair(name, cfg.lenmax);
    print(pyfmt("- checking pair '{}' ...", to_lower(name)));
    const std::string datafilename = backtest::candle_filename(st.settings.dir_data, name, cfg.period);
    backtest::LoadedCandleNumbers loaded =
        backtest::qz_loadcandlenumbers(datafilename, lookback_start, cfg.maxenddate);
    // 0 means the file covers the whole span; otherwise the rows it did hold are handed to the
    // download.
    bool found = loaded.flg_download == 0;
    if (!found) {
      const backtest::CandleFileRows rows = backtest::qz_downloadcandles(
          name, datafilename, std::move(loaded.data), lookback_start, cfg.maxenddate, cfg.period,
          cfg.period_secs, st.settings.cc_key, downloads);
      if (!rows.empty()) {
        // Downloaded rows pass through the same span filter and field checks as rows of a file,
        // replacing whatever was converted before.
        loaded.converted = backtest::qz_convertcandles(rows, lookback_start, cfg.maxenddate);
        found = true;
      }
    }
    if (found) {
      data.candledata[name] = std::move(loaded.converted.data_usdt);
      data.candledata_btc[name] = std::move(loaded.converted.data_btc);
      st.dict_coinpairs.insert_or_assign(name, std::move(pair));
    } else {
      print(pyfmt("  error downloading candle data for {}", to_lower(name)));
      list_missing.push_back(name);
    }
    std::fflush(stdout);
  }
  if (st.cl.flag_downloadonly) {
    // A download-only run leaves here by exception with exit status 0, before caches are loaded or
    // the matrix is created.
    print("\nAll candles data found or downloaded - exiting ...");
    throw ExitRequest{0};
  }
  // Removal waits until now because the loop above iterates over this very list, and erasing there
  // would invalidate its iterators.
  for (const auto& name : list_missing) {
    auto it = std::find(cfg.list_coinnames.begin(), cfg.list_coinnames.end(), name);
    if (it != cfg.list_coinnames.end()) cfg.list_coinnames.erase(it);
  }
  // Copied after the removal, so both lists give a pair the same index.
  data.list_coinnames = cfg.list_coinnames;

  if (cfg.cache_enable == 1 && st.cl.write_cache == 1) {
    st.wholecache.clear();
    // operator[] creates an empty entry for each remaining pair before the loader receives the
    // map.
    for (const auto& name : cfg.list_coinnames) st.wholecache[name];
    st.cachefilename = "cache_" + cfg.period + ".txt";
    const double t0 = default_clock().now();
    backtest::qz_loadallcaches(st.cachefilename, st.wholecache, cfg.strategy, {-1, -1});
    print(pyfmt("Loaded {} coin caches in {} seconds", st.wholecache.size(),
                static_cast<std::int64_t>(default_clock().now() - t0)));
  }

  // BTC/USDT supplies the time axis of the matrix, so a run without its candles stops here.
  const auto btc = data.candledata.find("BTC/USDT");
  if (btc == data.candledata.end() || btc->second.empty())
    throw std::runtime_error("no candle of BTC/USDT lies in the test intervals and their look-back; the run "
                             "cannot start without the reference pair");
  const std::int64_t arraysize =
      backtest::compute_arraysize(cfg.maxstartdate, cfg.maxenddate, cfg.lenmax, cfg.period_secs);
  data.create_matrix(arraysize, cfg.period_secs);
  // Element 0 of a candledata row is its time, and rows before the look-back were skipped, so this
  // is the first BTC/USDT candle at or after lookback_start.
  const double timestamp_first = btc->second.front()[0];
  backtest::qz_createtimestamps(data, timestamp_first, arraysize, cfg.period_secs);
  print("");
  backtest::qz_addprices(data, "BTC/USDT", 0, data.candledata.at("BTC/USDT"));
  // i is the position in the full list, so skipping BTC/USDT, already added at index 0, does not
  // shift the others.
  for (std::size_t i = 0; i < cfg.list_coinnames.size(); ++i)
    if (cfg.list_coinnames[i] != "BTC/USDT")
      backtest::qz_addprices(data, cfg.list_coinnames[i], i, data.candledata.at(cfg.list_coinnames[i]));
  print(pyfmt("Added prices of {} coins", cfg.list_coinnames.size()));
}

}  // namespace qz::driver_internal
