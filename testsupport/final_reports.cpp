/*
 * Recognises an order's final report by matching text: the message body equals the journal's
 * report, or the message names the id and the pair and tells an end. The check of the fill is
 * separate and looks at a report alone.
 */
#include "testsupport/final_reports.h"

#include <cctype>

#include "qzhelper/pyformat.h"
#include "testsupport/crash_points.h"

namespace qz::testing {

std::string message_body(const std::string& text) {
  const std::size_t nl = text.find('\n');
  return nl == std::string::npos ? "" : text.substr(nl + 1);
}

bool names_id(const std::string& text, const std::string& id) {
  const std::string mark = ", id " + id;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t end = at + mark.size();
    // For id 12, ", id 123" goes on with a digit and the search continues, while ", id 12." or the
    // end of the text is a match.
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

bool states_fill(const std::string& report, double filled) {
  if (!(filled > 0.0))
    return report.find("0.0000 of ") != std::string::npos || report.find(" - order ") != std::string::npos;
  for (const std::string& form :
       {pyfmt("{0:6.4f} of ", filled), pyfmt("bought {} from ", filled), pyfmt("sold {} from ", filled)}) {
    if (report.find(form) != std::string::npos) return true;
  }
  return false;
}

bool is_final_report(const std::string& text, const std::string& report, const std::string& id,
                     const std::string& symbol) {
  // A message without a newline has an empty body, which would equal an empty report, so that case
  // is left to the second test.
  return (!report.empty() && message_body(text) == report) ||
         (names_id(text, id) && text.find(symbol) != std::string::npos && tells_end(text));
}

}  // namespace qz::testing
