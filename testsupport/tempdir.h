// A fresh temporary folder for one test, removed with everything in it when
// the object goes away.
//   qz::testing::TempDir dir; auto p = dir.path() / "x.csv";
#pragma once

#include <filesystem>
#include <string>

namespace qz::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` byte for byte into path()/name and returns the full path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;
  static std::string read(const std::filesystem::path& p);

 private:
  std::filesystem::path path_;
};

}  // namespace qz::testing
