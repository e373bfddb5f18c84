#include "qzbacktest/optimizer/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "qzbacktest/interrupt.h"
#include "qzbacktest/system_reason.h"
#include "qzhelper/console.h"
#include "qzhelper/pyformat.h"
#include "qzhelper/strings.h"

namespace qz {

std::string zip_entry_name(const std::string& path) {
  std::string name = std::filesystem::path(path).lexically_normal().generic_string();
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

namespace {

namespace fs = std::filesystem;

std::string zip_error_text(zip_t* archive) { return zip_strerror(archive); }

std::string open_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z != nullptr) zip_discard(z);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// libzip asks while it writes the archive; a stop signal cancels the writing,
// and libzip removes its temporary file.
int cancel_on_stop_signal(zip_t* /*archive*/, void* /*state*/) {
  return backtest::interrupt_signal() != 0 ? 1 : 0;
}

ZipHandle open_archive(const std::string& archivefile, int flags) {
  int code = 0;
  zip_t* z = zip_open(archivefile.c_str(), flags, &code);
  if (z == nullptr)
    throw std::runtime_error("cannot open the zip archive '" + archivefile + "': " + open_error_text(code));
  ZipHandle handle(z);
  if (zip_register_cancel_callback_with_state(z, cancel_on_stop_signal, nullptr, nullptr) < 0)
    throw std::runtime_error("cannot prepare the zip archive '" + archivefile + "': " + zip_error_text(z));
  return handle;
}

// Adds one entry from `source` (owned by the archive from here on, also on failure).
void add_entry(zip_t* z, const std::string& archivefile, const std::string& name, zip_source_t* source) {
  zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    throw std::runtime_error("cannot add '" + name + "' to the zip archive '" + archivefile +
                             "': " + zip_error_text(z));
  }
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
    throw std::runtime_error("cannot compress '" + name + "' in the zip archive '" + archivefile +
                             "': " + zip_error_text(z));
}

void close_archive(ZipHandle& z, const std::string& archivefile) {
  if (zip_close(z.get()) < 0) {
    if (zip_error_code_zip(zip_get_error(z.get())) == ZIP_ER_CANCELLED)
      throw backtest::Interrupted{backtest::interrupt_signal()};
    throw std::runtime_error("cannot write the zip archive '" + archivefile +
                             "': " + zip_error_text(z.get()));
  }
  z.release();  // NOLINT(bugprone-unused-return-value): zip_close has freed the archive
}

// The entries of PrecompressedFiles for one archive's writing: a file that
// is unchanged since it was compressed goes in as the compressed bytes of its
// entry (method, CRC and time as they are there); the temporary zips are
// opened when first needed and stay open until this object goes.
class PrecompressedSources {
 public:
  explicit PrecompressedSources(const std::vector<const PrecompressedFiles*>& ready) {
    for (const PrecompressedFiles* files : ready) {
      if (files == nullptr) continue;
      for (std::size_t i = 0; i < files->entries().size(); ++i)
        by_file_.emplace(files->entries()[i].file, std::make_pair(files, static_cast<zip_uint64_t>(i)));
    }
  }

  // nullptr when the file was not compressed ahead, or was changed since.
  zip_source_t* source_for(zip_t* archive, const std::string& file) {
    const auto found = by_file_.find(file);
    if (found == by_file_.end()) return nullptr;
    const auto [files, index] = found->second;
    const PrecompressedFiles::Entry& entry = files->entries()[index];
    std::error_code ec;
    if (fs::file_size(file, ec) != entry.size || ec) return nullptr;
    if (fs::last_write_time(file, ec) != entry.mtime || ec) return nullptr;
    zip_t* from = opened(*files);
    if (from == nullptr) return nullptr;
    // Start 0 and length -1: the whole entry, copied without decompressing.
    return zip_source_zip(archive, from, index, ZIP_FL_COMPRESSED, 0, -1);
  }

 private:
  zip_t* opened(const PrecompressedFiles& files) {
    auto [it, added] = opened_.try_emplace(&files);
    if (added) {
      int code = 0;
      it->second.reset(zip_open(files.tempfile().c_str(), ZIP_RDONLY, &code));
    }
    return it->second.get();
  }

  std::unordered_map<std::string, std::pair<const PrecompressedFiles*, zip_uint64_t>> by_file_;
  std::unordered_map<const PrecompressedFiles*, ZipHandle> opened_;
};

}  // namespace

PrecompressedFiles::PrecompressedFiles(std::string tempfile, const std::vector<std::string>& files)
    : tempfile_(std::move(tempfile)) {
  // Whatever fails here only means the archive compresses the files itself.
  try {
    int code = 0;
    // No cancelling on a stop signal: the run is done, and its zip is short.
    ZipHandle z(zip_open(tempfile_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!z) return;
    std::vector<Entry> entries;
    for (const auto& file : files) {
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) continue;
      const std::uintmax_t size = fs::file_size(file, ec);
      if (ec) continue;
      const fs::file_time_type mtime = fs::last_write_time(file, ec);
      if (ec) continue;
      zip_source_t* source = zip_source_file(z.get(), file.c_str(), 0, -1);
      if (source == nullptr) continue;
      add_entry(z.get(), tempfile_, zip_entry_name(file), source);
      entries.push_back({file, size, mtime});
    }
    if (entries.empty() || zip_close(z.get()) < 0) {
      remove_tempfile();
      return;
    }
    z.release();  // NOLINT(bugprone-unused-return-value): zip_close has freed the archive
    entries_ = std::move(entries);
  } catch (...) {
    entries_.clear();
    remove_tempfile();
  }
}

PrecompressedFiles::PrecompressedFiles(PrecompressedFiles&& other) noexcept
    : tempfile_(std::exchange(other.tempfile_, {})), entries_(std::exchange(other.entries_, {})) {}

PrecompressedFiles& PrecompressedFiles::operator=(PrecompressedFiles&& other) noexcept {
  if (this != &other) {
    remove_tempfile();
    tempfile_ = std::exchange(other.tempfile_, {});
    entries_ = std::exchange(other.entries_, {});
  }
  return *this;
}

PrecompressedFiles::~PrecompressedFiles() { remove_tempfile(); }

void PrecompressedFiles::remove_tempfile() noexcept {
  if (tempfile_.empty()) return;
  std::error_code ec;
  fs::remove(tempfile_, ec);
}

std::vector<std::string> zip_entry_names(const std::string& archivefile) {
  ZipHandle z = open_archive(archivefile, ZIP_RDONLY);
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) throw std::runtime_error("cannot read the zip archive '" + archivefile + "'");
    names.emplace_back(name);
  }
  return names;
}

void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move,
                       const std::vector<const PrecompressedFiles*>& ready) {
  print(pyfmt(
      move == 1 ? "\nMoving {} files to zip archive '{}' ..." : "\nCopying {} files to zip archive '{}' ...",
      files_to_zip.size(), archivefile));
  {
    // Declared before the archive: libzip reads from them while it writes
    // the archive, and they are closed after it.
    PrecompressedSources precompressed(ready);
    ZipHandle z = open_archive(archivefile, ZIP_CREATE);
    for (const auto& file : files_to_zip) {
      std::error_code ec;
      if (!fs::is_regular_file(file, ec))
        throw std::runtime_error("cannot archive '" + file + "': no such file");
      zip_source_t* source = precompressed.source_for(z.get(), file);
      // Length -1: to the end of the file.
      if (source == nullptr) source = zip_source_file(z.get(), file.c_str(), 0, -1);
      if (source == nullptr)
        throw std::runtime_error("cannot read '" + file +
                                 "' for the zip archive: " + zip_error_text(z.get()));
      add_entry(z.get(), archivefile, zip_entry_name(file), source);
    }
    close_archive(z, archivefile);
  }
  // libzip writes no archive without entries; the call still leaves one on disk.
  std::error_code ec;
  if (!fs::exists(archivefile, ec)) {
    static const char kEmptyZip[22] = {'P', 'K', 5, 6};
    std::ofstream out(archivefile, std::ios::binary);
    out.write(kEmptyZip, sizeof kEmptyZip);
    out.close();
    if (!out)
      throw std::runtime_error("cannot create the zip archive '" + archivefile + "': " + system_reason());
  }
  if (move != 1) return;

  // Delete only what this call added, and only once the finished archive has
  // been read back and lists it.
  const std::vector<std::string> names = zip_entry_names(archivefile);
  int deleted = 0;
  for (const auto& file : files_to_zip) {
    if (std::find(names.begin(), names.end(), zip_entry_name(file)) == names.end())
      throw std::runtime_error("'" + file + "' is missing in the zip archive '" + archivefile +
                               "'; kept on disk");
    std::error_code ec;
    if (fs::remove(file, ec)) ++deleted;
    if (ec) throw std::runtime_error("cannot delete the archived file '" + file + "': " + ec.message());
  }
  print(pyfmt("Deleted {} archived files from harddisk.\n", deleted));
}

std::string redact_config_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    const std::size_t sep = line.find_first_of("=:");
    const bool is_key_line = sep != std::string_view::npos && !line.empty() && line.front() != ' ' &&
                             line.front() != '\t' && line.front() != '#' && line.front() != ';';
    if (is_key_line && to_lower(strip(line.substr(0, sep))) == "cryptocompare_key") {
      out.append(line.substr(0, sep + 1));
      out += " ***";
      if (!line.empty() && line.back() == '\r') out += '\r';
    } else {
      out.append(line);
    }
    if (end != std::string_view::npos) out += '\n';
  }
  return out;
}

void add_text_to_zip(const std::string& archivefile, const std::string& name, std::string_view text) {
  ZipHandle z = open_archive(archivefile, ZIP_CREATE);
  zip_error_t error;
  zip_error_init(&error);
  // The source copies the text: libzip reads it only when the archive is closed.
  void* copy = std::malloc(text.size() == 0 ? 1 : text.size());
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  zip_source_t* source = zip_source_buffer_create(copy, text.size(), 1, &error);
  if (source == nullptr) {
    std::free(copy);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot add '" + name + "' to the zip archive '" + archivefile + "': " + why);
  }
  zip_error_fini(&error);
  add_entry(z.get(), archivefile, zip_entry_name(name), source);
  close_archive(z, archivefile);
}

void copy_config_to_zip(const std::string& archivefile, const std::string& configfile,
                        std::string_view text) {
  print(pyfmt("\nCopying {} files to zip archive '{}' ...", 1, archivefile));
  add_text_to_zip(archivefile, configfile, redact_config_text(text));
}

}  // namespace qz
