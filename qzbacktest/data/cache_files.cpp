/*
 * Loads the trend caches from text files, one per pair, picks out those older than their candles,
 * and saves them again. Loading passes a file's bytes to a line splitter and each whole line to a
 * parser, so a bad line costs only its own entry, while a file that is there but cannot be read
 * throws. The stale check only returns pair names; it has to run before the load of all caches,
 * which takes that list and empties those pairs instead of reading them.
 */
#include "qzbacktest/data/cache_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/config/file_names.h"
#include "qzbacktest/system_reason.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"
#include "qzstrat_base/window_cache.h"

namespace qz::backtest {

namespace {

namespace fs = std::filesystem;

void report_line(const std::string& filename, std::string_view line) {
  print(pyfmt("\nError reading cache line of file '{}'", filename));
  if (line.size() > 80) {
    print(pyfmt("  line: {}...", std::string(line.substr(0, 80))));
  } else {
    print(pyfmt("  line: {}", std::string(line)));
  }
}

// The entry of one line, or no value when the line is passed over. Throws
// std::invalid_argument when it cannot be taken apart or holds values no
// search writes.
std::optional<std::pair<std::string, std::string>> parse_line(std::string_view line, TestTimes testtimes) {
  if (line.size() > kMaxCacheLineBytes) throw std::invalid_argument("line too long");
  const auto eq = line.find('=');
  // Without a '=' the key is the whole line, so a line outside the test times is passed over
  // silently before the missing '=' is looked at.
  const std::string_view key = line.substr(0, eq);
  const auto u1 = key.find('_');
  if (u1 == std::string_view::npos) throw std::invalid_argument("key without time");
  const auto u2 = key.find('_', u1 + 1);
  // In "q_1600000000_5" the underscores stand at 1 and 12, so ten characters from position 2 are
  // the time. Without a second underscore the rest of the key is taken.
  const std::int64_t ts_key = to_int(key.substr(u1 + 1, u2 == std::string_view::npos ? u2 : u2 - u1 - 1));
  const auto ts = static_cast<double>(ts_key);
  if (!(testtimes.start == -1 || (testtimes.start <= ts && ts <= testtimes.end))) return std::nullopt;
  if (eq == std::string_view::npos) throw std::invalid_argument("line without '='");
  const auto eq2 = line.find('=', eq + 1);
  // A second '=' ends the value: "q_5=1=2" yields the value "1".
  const std::string_view value = line.substr(eq + 1, eq2 == std::string_view::npos ? eq2 : eq2 - eq - 1);
  if (!sound_cache_entry(key, value)) throw std::invalid_argument("values no search writes");
  return std::make_pair(std::string(key), std::string(value));
}

}  // namespace

CoinCache parse_cache_text(std::string_view text, const std::string& filename, TestTimes testtimes) {
  CoinCache coincache;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // CR LF, LF and a lone CR end a line.
    const auto end = text.find_first_of("\r\n", pos);
    const std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    // A line without its line end was cut short (a file copied or written
    // only in part): its last number may read as another one.
    if (end == std::string_view::npos) {
      report_line(filename, line);
      break;
    }
    try {
      // Of two lines with the same key the later one wins. An entry outside the test times adds
      // nothing and is not reported.
      if (auto entry = parse_line(line, testtimes)) coincache.insert_or_assign(entry->first, entry->second);
    } catch (const std::invalid_argument&) {  // ConversionError included
      report_line(filename, line);
    }
  }
  return coincache;
}

CoinCache qz_loadonecache(const std::string& filename, TestTimes testtimes) {
  std::error_code ec;
  if (!fs::exists(filename, ec)) return {};
  const auto size = fs::file_size(filename, ec);
  if (ec)
    throw std::runtime_error("cache file '" + strip_control(filename) + "' cannot be read: " + ec.message());
  // Checked before the buffer is allocated, as that takes the full size at once.
  if (size > kMaxCacheFileBytes) {
    print(pyfmt("\nError reading cache file '{}': larger than {} bytes, not loaded", filename,
                kMaxCacheFileBytes));
    return {};
  }
  std::ifstream in(filename, std::ios::binary);
  if (!in) throw std::runtime_error("cache file '" + strip_control(filename) + "' cannot be opened");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (in.bad()) throw std::runtime_error("cache file '" + strip_control(filename) + "' cannot be read");
  // A file that shrank since its size was taken gives a short read, which does not set badbit; the
  // unread zero bytes are cut off here.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse_cache_text(text, filename, testtimes);
}

void qz_loadallcaches(const std::string& filename, TrendCache& wholecache, const std::string& strategy,
                      TestTimes testtimes, const std::vector<std::string>& stale) {
  print("\nLoading all coin caches ...");
  for (auto it = wholecache.begin(); it != wholecache.end(); ++it) {
    if (std::find(stale.begin(), stale.end(), it->first) != stale.end()) {
      // Drops entries already in memory too, so a stale pair starts with none.
      it.value().clear();
      continue;
    }
    it.value() = qz_loadonecache(cache_filename(it->first, filename, strategy), testtimes);
  }
}

std::vector<std::string> stale_caches(const std::string& filename, const std::vector<CacheOfCandles>& pairs,
                                      const std::string& strategy) {
  std::vector<std::string> stale;
  for (const auto& [pairname, candlefile] : pairs) {
    // Built from the same three parts as in loading and saving, so callers must pass the same
    // `filename` and `strategy` to all of them.
    const std::string cachefile = cache_filename(pairname, filename, strategy);
    std::error_code ec;
    const auto cache_time = fs::last_write_time(cachefile, ec);
    if (ec) continue;  // no cache file
    const auto candle_time = fs::last_write_time(candlefile, ec);
    if (ec) continue;  // no candle file: the pair has no candles to run on
    if (cache_time > candle_time) continue;
    print(pyfmt(
        "  trend cache '{}' is older than the candle file '{}': not used in this run (-w writes it anew)",
        cachefile, candlefile));
    stale.push_back(pairname);
  }
  return stale;
}

void qz_saveonecache(const std::string& filename, const CoinCache& coincache) {
  // In the same folder as the target, so the rename stays within one file system.
  const std::string tmp = filename + ".part";
  try {
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out)
        throw std::runtime_error("cannot create cache file '" + strip_control(tmp) + "': " + system_reason());
      // Nothing is escaped: a key must hold no '=', and neither key nor value a line end, or the
      // entry reads back differently.
      for (const auto& [key, value] : coincache) out << key << '=' << value << '\n';
      // Forces buffered bytes out so that a full disk shows in the stream state before the old
      // file is replaced. The inner block then closes the stream ahead of the rename.
      out.flush();
      if (!out)
        throw std::runtime_error("cannot write cache file '" + strip_control(tmp) + "': " + system_reason());
    }
    fs::rename(tmp, filename);
  } catch (...) {
    // The error code overload keeps a failing removal from replacing the exception that is
    // rethrown.
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

void qz_saveallcaches(const std::string& filename, const TrendCache& wholecache,
                      const std::string& strategy) {
  print("\nSaving all coin caches ...\n");
  std::error_code ec;
  if (!fs::exists(kDirCache, ec)) fs::create_directory(kDirCache);
  for (const auto& [pairname, coincache] : wholecache) {
    // A failing pair ends the loop by its exception: pairs before it already have new files, later
    // ones keep their old ones. An empty cache still writes an empty file.
    qz_saveonecache(cache_filename(pairname, filename, strategy), coincache);
  }
}

}  // namespace qz::backtest
