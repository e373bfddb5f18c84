#include "qzbacktest/config/run_outputs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/file_names.h"
#include "qzbacktest/config/outfile_name.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz::backtest {

namespace {

namespace fs = std::filesystem;

// The path a name leads to: absolute, without "." and "..", through the links
// of the part that exists.
std::string resolved(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(name, ec), ec);
  if (ec) p = fs::absolute(name, ec).lexically_normal();
  return p.string();
}

bool same_file(const std::string& a, const std::string& b) {
  if (resolved(a) == resolved(b)) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);  // hard links; false when either is missing
}

// "<prefix><digits><suffix>" for one of the suffixes (an idx may be
// negative): a run's protocol, a piece of a split parameter file.
bool is_numbered(const std::string& path, const std::string& prefix,
                 std::initializer_list<const char*> suffixes) {
  const std::string p = resolved(path);
  for (const std::string suffix : suffixes) {
    const std::string want = resolved(prefix + "0" + suffix);
    const std::string head = want.substr(0, want.size() - suffix.size() - 1);
    if (p.size() <= head.size() + suffix.size() || !p.starts_with(head) || !p.ends_with(suffix)) continue;
    std::string_view idx = std::string_view(p).substr(head.size(), p.size() - head.size() - suffix.size());
    if (idx.starts_with('-')) idx.remove_prefix(1);
    if (!idx.empty() && idx.find_first_not_of("0123456789") == std::string_view::npos) return true;
  }
  return false;
}

struct Output {
  std::string name;
  std::string what;
};

// The files named after the run's parameter file: the -r file, the one file
// of a run that draws its sets, or the first piece of a split.
RunFiles run_files(const CommandLine& cl) {
  if (cl.prgmode == "runinput") return RunFiles::of(cl.paramsfile_out);
  if (cl.no_split == 0) return RunFiles{cl.outfile};
  return RunFiles::of(piece_file(cl.outfile, 0));
}

// "<base>__<t>_": a protocol of interval t, before its idx.
std::string protocol_prefix(const std::string& base, const std::string& t) {
  return replace_suffix(replace_all(protocol_pattern(base), "[t]", t), "[i]", "");
}

std::vector<Output> outputs_of(const CommandLine& cl, const BacktestConfigValues* cfg) {
  std::vector<Output> out = {{lock_file(cl.outfile), "its lock"}, {"qzbacktest.log", "its log"}};
  if (cfg == nullptr || cl.flag_downloadonly) return out;
  const RunFiles files = run_files(cl);
  if (cl.prgmode == "runinput") {
    out.push_back({files.params(), "its parameter file, which it moves into its archive"});
  } else if (cl.no_split <= 0) {
    out.push_back({files.params(), "its parameter sets"});
  }
  if (cl.prgmode == "generateonly") return out;
  out.push_back({files.archive(), "its archive (an older one is renamed aside)"});
  for (const std::string& t : cfg->list_testintervals) {
    const std::string name = files.results(t);
    out.push_back({name, pyfmt("the results of interval {}", t)});
    out.push_back({name + ".tmp", pyfmt("the results of interval {} while they are written", t)});
  }
  out.push_back({files.final_results(), "its final results"});
  out.push_back({files.final_results() + ".tmp", "its final results while they are written"});
  return out;
}

std::optional<std::string> output_named(const std::string& path, const CommandLine& cl,
                                        const BacktestConfigValues* cfg, bool is_paramsfile) {
  for (const Output& o : outputs_of(cl, cfg)) {
    if (is_paramsfile && o.name == cl.paramsfile_out) continue;
    if (same_file(path, o.name)) return pyfmt("{} '{}'", o.what, o.name);
  }
  if (cfg == nullptr || cl.flag_downloadonly) return std::nullopt;
  if (cl.prgmode == "generateonly" && cl.no_split > 0 &&
      is_numbered(path, cl.outfile + "_", {kParamsSuffix.data()}))
    return pyfmt("one of its parameter files '{}'", path);
  if (cl.prgmode != "generateonly" && cl.use_csvlogfiles == 1)
    for (const std::string& t : cfg->list_testintervals)
      if (is_numbered(path, protocol_prefix(cl.outfile, t), {".csv", ".log"}))
        return pyfmt("the protocol of one of its runs of interval {} '{}'", t, path);
  return std::nullopt;
}

// The files of `base`'s folder whose names are `base`'s file name and then a
// rest that `fits`, by path, sorted.
template <typename Fits>
std::vector<std::string> files_after(const std::string& base, Fits fits) {
  const fs::path p(base);
  const fs::path folder = p.parent_path();
  const std::string head = p.filename().string();
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(head) || !it->is_regular_file(ec)) continue;
    if (fits(std::string_view(name).substr(head.size()))) found.push_back((folder / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// `text` from `pos` on starts with at least `min` digits; `pos` is moved past them.
bool digits(std::string_view text, std::size_t& pos, std::size_t min) {
  const std::size_t from = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  return pos - from >= min;
}

bool interval_letter(char c) { return c >= 'a' && c <= 'g'; }

// The longest file name a folder allows (NAME_MAX of its file system).
std::size_t name_max(const fs::path& folder) {
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

}  // namespace

std::vector<std::string> earlier_protocols(const std::string& base) {
  return files_after(base, [](std::string_view rest) {
    // "__<t>_<idx>.csv" or ".log", the idx perhaps negative
    if (rest.size() < 5 || !rest.starts_with("__") || !interval_letter(rest[2]) || rest[3] != '_')
      return false;
    std::size_t pos = rest[4] == '-' ? 5 : 4;
    if (!digits(rest, pos, 1)) return false;
    const std::string_view ext = rest.substr(pos);
    return ext == ".csv" || ext == ".log";
  });
}

std::vector<std::string> earlier_pieces(const std::string& base) {
  return files_after(base, [](std::string_view rest) {
    std::size_t pos = 1;
    if (!rest.starts_with("_") || !digits(rest, pos, 4)) return false;
    const std::string_view tail = rest.substr(pos);
    if (tail == kParamsSuffix || tail == "_end_out.csv" || tail == ".zip") return true;
    return tail.size() == 10 && tail[0] == '_' && interval_letter(tail[1]) && tail.substr(2) == "_out.csv";
  });
}

std::string some_names(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 5;
  if (names.size() <= kShown) return join(names, ", ");
  const std::vector<std::string> first(names.begin(), names.begin() + kShown);
  return pyfmt("{} and {} more", join(first, ", "), names.size() - kShown);
}

void refuse_unusable_output_names(const CommandLine& cl, const BacktestConfigValues& cfg,
                                  std::size_t idx_digits) {
  std::vector<std::string> names;
  for (const Output& o : outputs_of(cl, &cfg)) names.push_back(o.name);
  const bool runs = cl.prgmode != "generateonly";
  // Only a run that zips its files names any inside an archive.
  const bool zips = runs && cfg.zip_use == 1;
  if (runs) {
    const RunFiles files = run_files(cl);
    // Written by libzip beside the archive while it writes it, and the name
    // an older archive is moved aside to.
    if (zips) names.push_back(files.archive() + ".XXXXXX");
    std::error_code ec;
    if (fs::exists(files.archive(), ec)) names.push_back(files.dated_archive("20200131_140509", 0));
    names.push_back(files.summary());
    if (cl.use_csvlogfiles == 1)
      for (const std::string& t : cfg.list_testintervals)
        for (const char* ext : {".csv", ".log"})
          names.push_back(protocol_prefix(cl.outfile, t) +
                          std::string(std::max<std::size_t>(idx_digits, 4), '0') + ext);
  } else if (cl.no_split > 0) {
    const std::int64_t sets = cl.no_gen > 0 ? cl.no_gen : cfg.max_combinations;
    names.push_back(piece_file(cl.outfile, std::max<std::int64_t>(sets - 1, 0) / cl.no_split));
  }
  const std::string hint = cl.prgmode == "runinput" ? "Give the parameter file (-r) another name."
                                                    : "Give the run another output name (-o).";
  // The configuration goes into the archive under its own name.
  if (zips && valid_utf8(cl.configfile) != cl.configfile)
    refuse_run(
        pyfmt("\nError - the configuration's name {} is no UTF-8 text: its copy goes into the run's zip "
              "archive, which names its files in UTF-8. Give it another name.\n",
              py_repr(cl.configfile)));
  if (zips && valid_utf8(cl.outfile) != cl.outfile)
    refuse_run(
        pyfmt("\nError - the output name {} is no UTF-8 text: the run's zip archive names its files "
              "in UTF-8. {}\n",
              py_repr(cl.outfile), hint));
  for (const std::string& name : names) {
    const fs::path p(name);
    const std::size_t length = p.filename().string().size();
    const std::size_t limit = name_max(p.parent_path());
    if (length > limit)
      refuse_run(
          pyfmt("\nError - the output name '{}' is too long: this run writes the file '{}', a name of "
                "{} bytes where its folder allows {}. {}\n",
                cl.outfile, name, length, limit, hint));
  }
}

void refuse_missing_output_folder(const CommandLine& cl) {
  const fs::path folder = fs::path(cl.outfile).parent_path();
  if (folder.empty()) return;
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (fs::is_directory(status)) return;
  const bool runinput = cl.prgmode == "runinput";
  const std::string of = runinput ? pyfmt("the parameter file '{}' (-r)", cl.paramsfile_out)
                                  : pyfmt("the output name '{}' (-o)", cl.outfile);
  std::string why;
  if (fs::exists(status))
    why = "is no folder";
  else if (ec && ec != std::errc::no_such_file_or_directory)
    why = "cannot be reached: " + ec.message();
  else if (runinput)
    why = "does not exist";
  else
    why = pyfmt("does not exist: make it first (mkdir -p {}), or give another output name", folder.string());
  print(pyfmt("\nError - the folder '{}' of {} {}.\n", folder.string(), of, why));
  throw ExitRequest{1};
}

std::optional<std::string> run_output_named(const std::string& path, const CommandLine& cl,
                                            const BacktestConfigValues* cfg) {
  return output_named(path, cl, cfg, false);
}

void refuse_inputs_named_like_outputs(const CommandLine& cl, const BacktestConfigValues* cfg) {
  const bool runinput = cl.prgmode == "runinput";
  std::vector<Output> inputs = {{cl.configfile, "configuration"}};
  if (runinput) inputs.push_back({cl.paramsfile_out, "parameter file (-r)"});
  if (cfg != nullptr) {
    inputs.push_back({kDirData, "candle folder"});
    for (const std::string& pair : cfg->list_coinnames) {
      try {
        inputs.push_back({candle_filename(kDirData, pair, cfg->period), "candle file"});
      } catch (const std::invalid_argument&) {
        // A pair that makes no file name is refused where the candles are read.
      }
    }
  }
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const Output& in = inputs[k];
    // The -r file itself is the parameter file the run moves into its archive.
    const std::optional<std::string> clash = output_named(in.name, cl, cfg, runinput && k == 1);
    if (!clash) continue;
    refuse_run(pyfmt(
        "\nError - the {} '{}' carries the name of a file this run writes or moves: {}. Give it another "
        "name, or give the run another output name (-o).\n",
        in.what, in.name, *clash));
  }
}

}  // namespace qz::backtest
