// How a test finds an order's final report among the chat's messages: the
// report the journal keeps for it, or a message that names its id and pair
// and tells an end (a result line, the reply to a chat order that ended at
// once), and whether a report states the order's real fill.
//
//   for (const std::string& t : texts)
//     if (qz::testing::is_final_report(t, row.report, o.id, o.symbol)) ++reports;
//   qz::testing::states_fill(row.report, o.filled);
#pragma once

#include <string>

namespace qz::testing {

// The message's text after its heading line ("<name>  -  [EURO]").
std::string message_body(const std::string& text);
// The text names ", id <id>" (and not a longer id that begins with it).
bool names_id(const std::string& text, const std::string& id);
// The report states the fill as the result lines and the chat's replies write it.
bool states_fill(const std::string& report, double filled);
// The message is the final report `report` (as the journal keeps it; may be
// empty), or names the order `id` of `symbol` and tells its end.
bool is_final_report(const std::string& text, const std::string& report, const std::string& id,
                     const std::string& symbol);

}  // namespace qz::testing
