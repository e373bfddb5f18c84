// Names of a run's protocol files and the run's zip archive.
//
//   qz::create_outfile_name("qzbacktest__[t]_[i]", 17, "c")   -> "qzbacktest__c_0017"
//   qz::move_files_to_zip("qzbacktest.zip", {"x.csv", "x.log"}, 1);  // archived, then deleted
//   qz::copy_config_to_zip("qzbacktest.zip", "qzbacktest.ini");      // key shown as ***
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Every "[t]" becomes `testinterval`, then every "[i]" the number zero-padded
// to four digits (-3 gives -003).
std::string create_outfile_name(const std::string& outfile, std::int64_t idx_ori, const std::string& testinterval);

// Adds the files, in order, as deflated entries under their normalised paths
// (no leading "/") to `archivefile`, created when missing. With `move` 1 the
// archive is read back and exactly the files of this call that it lists are
// deleted. Prints the copying/moving line and, when moving, the deleted line.
// Any failure throws std::runtime_error.
void move_files_to_zip(const std::string& archivefile, const std::vector<std::string>& files_to_zip, int move);

// Adds a copy of the backtest configuration file to the archive, with the
// value of every `cryptocompare_key` replaced by "***"; prints the copying line.
void copy_config_to_zip(const std::string& archivefile, const std::string& configfile);

// The configuration text with the price-service key's value hidden.
std::string redact_config_text(std::string_view text);

// Entry names of an archive, in archive order.
std::vector<std::string> zip_entry_names(const std::string& archivefile);

}  // namespace qz
