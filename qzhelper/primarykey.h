// Key text of an exchange and a market: both in lower case, joined by "_".
//   qz::hlp_makeprimarykey("Binance", "ETH/BTC") == "binance_eth/btc"
#pragma once

#include <string>
#include <string_view>

namespace qz {

std::string hlp_makeprimarykey(std::string_view myexchangename, std::string_view mymarket);

}  // namespace qz
