/*
 * Gives fuzz targets a scratch folder, an input file, a silent standard output and a check that
 * aborts. Set-up that is needed once sits in function statics, so that calling the helpers for
 * each input stays cheap.
 */
#include "testsupport/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qz::testing {

namespace {

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real folder name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qzfuzz.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = tmpl;
  }
  ~ScratchDir() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the process.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::string fuzz_scratch_path(const std::string& name) {
  static ScratchDir dir;
  return (dir.path / name).string();
}

void write_fuzz_file(const std::string& path, const uint8_t* data, std::size_t size) {
  // Truncating matters because inputs reuse one path: a short input must not keep the tail of a
  // longer one.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

void quiet_stdout() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

void fuzz_check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace qz::testing
