#include "qzbacktest/config/run_outputs.h"

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "qzbacktest/backtest_state.h"
#include "qzbacktest/config/backtest_config.h"
#include "qzbacktest/config/file_names.h"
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

std::vector<Output> outputs_of(const CommandLine& cl, const BacktestConfigValues* cfg) {
  std::vector<Output> out = {{cl.outfile + ".lock", "its lock"}, {"qzbacktest.log", "its log"}};
  if (cfg == nullptr || cl.flag_downloadonly) return out;
  const std::string& base = cl.outfile;
  if (cl.prgmode == "runinput") {
    out.push_back({cl.paramsfile_out, "its parameter file, which it moves into its archive"});
  } else if (cl.no_split == 0) {
    out.push_back({base + "_a_in.csv", "its parameter sets"});
  }
  if (cl.prgmode == "generateonly") return out;
  out.push_back({base + ".zip", "its archive (an older one is renamed aside)"});
  for (const std::string& t : cfg->list_testintervals) {
    const std::string name = base + "_" + t + "_out.csv";
    out.push_back({name, pyfmt("the results of interval {}", t)});
    out.push_back({name + ".tmp", pyfmt("the results of interval {} while they are written", t)});
  }
  out.push_back({base + "_end_out.csv", "its final results"});
  out.push_back({base + "_end_out.csv.tmp", "its final results while they are written"});
  return out;
}

std::optional<std::string> output_named(const std::string& path, const CommandLine& cl,
                                        const BacktestConfigValues* cfg, bool is_paramsfile) {
  for (const Output& o : outputs_of(cl, cfg)) {
    if (is_paramsfile && o.name == cl.paramsfile_out) continue;
    if (same_file(path, o.name)) return pyfmt("{} '{}'", o.what, o.name);
  }
  if (cfg == nullptr || cl.flag_downloadonly) return std::nullopt;
  if (cl.prgmode == "generateonly" && cl.no_split > 0 && is_numbered(path, cl.outfile + "_", {"_a_in.csv"}))
    return pyfmt("one of its parameter files '{}'", path);
  if (cl.prgmode != "generateonly" && cl.use_csvlogfiles == 1)
    for (const std::string& t : cfg->list_testintervals)
      if (is_numbered(path, cl.outfile + "__" + t + "_", {".csv", ".log"}))
        return pyfmt("the protocol of one of its runs of interval {} '{}'", t, path);
  return std::nullopt;
}

}  // namespace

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
