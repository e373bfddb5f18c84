// Secret values (the secrets file's entries) kept out of every text the bot
// prints, logs or sends about a failure.
//   qz::bot::set_secret_values({"abc123secret"});
//   qz::print(qz::bot::redact(error_text));
#pragma once

#include <string>
#include <vector>

namespace qz::bot {

// Values shorter than 4 characters are not treated as secrets: masking them
// would mangle ordinary numbers in every message.
void set_secret_values(std::vector<std::string> values);
std::string redact(std::string text);

}  // namespace qz::bot
