// The pieces both account valuations share: one coin's entry of the coin
// text, and the two console and log lines of a valuation.
#pragma once

#include <string>

namespace qz::bot {

// "ETH $123  ": the coin, its whole-dollar value and two blanks.
std::string coin_entry(const std::string& coinname, double value_usdt);
// The two lines on standard output and in the log.
void report_account(double balance_total, double equity, double balance_usdt, const std::string& s_coins);

}  // namespace qz::bot
