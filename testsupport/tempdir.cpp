#include "testsupport/tempdir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qz::testing {

namespace {

// Where the folders go: TMPDIR when set; otherwise memory (/dev/shm) when it
// has room to spare, because the code under test syncs its files to disk
// (the candle store, the equity file) and a disk's sync is what made the long
// loop tests slow; else the system's temporary folder.
std::filesystem::path base_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || *tmpdir == '\0') {
    struct statvfs fs {};
    if (statvfs("/dev/shm", &fs) == 0 && access("/dev/shm", W_OK) == 0 &&
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= (1ULL << 30)) {
      return "/dev/shm";
    }
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
  static const std::filesystem::path base = base_folder();
  std::string tmpl = (base / "qztest.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string TempDir::read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qz::testing
