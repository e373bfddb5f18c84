// The files a bot claims at its start, before it writes anything: its store,
// which serves one bot only, and its log file. A claim that fails is refused
// with one line that names what is in the way: the other bot's process id
// and the store's folder, or the folder (or file) that cannot be written.
//
//   bot::StoreLock lock("candles.db");   // held until `lock` goes away
//   bot::claim_log_file("qzbot.log");    // the file exists and can be appended to
//   // both throw bot::ClaimRefused{text}
//
// The lock is an flock(2) on the store file itself, so that it belongs to
// the file whatever path reaches it (a symbolic link, a hard link, another
// spelling of the path). Beside the store (its symbolic links followed) the
// file "<store>.lock", locked too, holds the locking bot's process id, which
// a refused bot names. The system drops both locks with the process,
// however the process ends (a bot killed with -9 blocks no later start).
// The lock file itself stays; only the lock says whether a bot runs.
#pragma once

#include <filesystem>
#include <string>

namespace qz::bot {

// A claim refused; `text` is the one line the start ends with.
struct ClaimRefused {
  std::string text;
};

class StoreLock {
 public:
  // Locks the store `dbfile` (its name as the configuration gives it) for
  // this process, or throws ClaimRefused.
  explicit StoreLock(const std::string& dbfile);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  // "<dbfile>.lock".
  static std::string lock_file(const std::string& dbfile);
  // How many names (hard links) the store file has.
  unsigned long links() const { return links_; }

 private:
  void release();

  int store_fd_ = -1;
  int fd_ = -1;
  unsigned long links_ = 1;
};

// Opens `botlog` for appending (creating it when missing) and closes it
// again, or throws ClaimRefused naming the folder that cannot be written,
// the folder that does not exist, the file that cannot be written, or the
// folder that stands where the file should be.
void claim_log_file(const std::string& botlog);

// A file name as the bot reaches it: absolute (relative names from the
// working folder) and normalised; the name as given when that fails.
std::filesystem::path absolute_of(const std::string& name);

// A store's own path: absolute, its symbolic links followed (as far as
// they lead to something that exists). The files the bot keeps beside its
// store ("<store>.lock", "<store>.unwritten") are named from it.
std::filesystem::path real_path_of(const std::string& name);

// The refusal's words for a file of the bot that cannot be opened for
// writing (`err` as errno gives it); `role` says what the bot keeps there
// ("its log 'qzbot.log' (key botlog of section [common])").
std::string unwritable_text(const std::string& file, int err, const std::string& role);

}  // namespace qz::bot
