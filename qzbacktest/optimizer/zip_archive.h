// The run's zip archive (protocol names: outfile_name.h).
//
//   qz::move_files_to_zip("qzbacktest.zip", {"x.csv", "x.log"}, 1);  // archived, then deleted
//   qz::copy_config_to_zip("qzbacktest.zip", "qzbacktest.ini", text); // key shown as ***
//   qz::add_text_to_zip("qzbacktest.zip", "qzbacktest_summary.txt", "line\n");
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Files compressed ahead of the archive, on the thread that wrote them, into a
// small zip of their own (`tempfile`, beside the archive): move_files_to_zip
// then copies their compressed entries into the archive as they are, so the
// archive's deflating runs beside the runs instead of after them. The
// temporary zip goes when the object does.
//
//   PrecompressedFiles ready("run.zip.part7.tmp", {"x_a_0007.csv", "x_a_0007.log"});  // on a run's thread
//   move_files_to_zip("run.zip", files, 1, {&ready});                                     // later, in order
class PrecompressedFiles {
 public:
  PrecompressedFiles() = default;
  // Compresses the files as the archive would. A file that cannot be
  // compressed here (missing, unreadable) is left out: the archive then takes
  // it from disk, and reports what is wrong with it there.
  PrecompressedFiles(std::string tempfile, const std::vector<std::string>& files);
  PrecompressedFiles(PrecompressedFiles&& other) noexcept;
  PrecompressedFiles& operator=(PrecompressedFiles&& other) noexcept;
  PrecompressedFiles(const PrecompressedFiles&) = delete;
  PrecompressedFiles& operator=(const PrecompressedFiles&) = delete;
  ~PrecompressedFiles();

  struct Entry {
    std::string file;  // as given
    std::uintmax_t size;
    std::filesystem::file_time_type mtime;  // the file's, when it was compressed
  };
  const std::string& tempfile() const { return tempfile_; }
  // The files in the temporary zip, in its entry order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  void remove_tempfile() noexcept;
  std::string tempfile_;
  std::vector<Entry> entries_;
};

// Adds the files, in order, as deflated entries under their normalised paths
// (no leading "/") to `archivefile`, created when missing. With `move` 1 the
// archive is read back and exactly the files of this call that it lists are
// deleted. Prints the copying/moving line and, when moving, the deleted line.
// Any failure throws std::runtime_error. A stop signal while the archive is
// written (interrupt.h) cancels it: the archive stays as it was, without a
// temporary file beside it, the files stay on disk, and Interrupted is thrown.
// A file found in `ready` and unchanged since (size and time) goes in with
// the compressed bytes made there; any other is compressed here.
void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move,
                       const std::vector<const PrecompressedFiles*>& ready = {});

// Adds the backtest configuration's `text`, as the run read it, to the
// archive under the file's name, with the value of every `cryptocompare_key`
// replaced by "***"; prints the copying line.
void copy_config_to_zip(const std::string& archivefile, const std::string& configfile, std::string_view text);

// Adds `text` to the archive as the entry `name` (no file on disk, no line printed).
void add_text_to_zip(const std::string& archivefile, const std::string& name, std::string_view text);

// The configuration text with the price-service key's value hidden.
std::string redact_config_text(std::string_view text);

// The entry name a file is archived under: its path's normal form, "/"
// separators, no leading "/".
std::string zip_entry_name(const std::string& path);

// Entry names of an archive, in archive order.
std::vector<std::string> zip_entry_names(const std::string& archivefile);

}  // namespace qz
