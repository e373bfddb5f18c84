// The overview of a backtest run's closed trades that a strategy's
// strat_getinfo("buysell") answers: {"text": heading and one line per buy and
// sell reason with its count, "buysell": the counts}.
//
//   std::optional<qz::InfoStore> r = qz::buysell_overview(strat);
//   std::get<std::string>(r->at("text")) == "Overview about buys and sells:\nbull,sell_osc: 3\n"
#pragma once

#include "qzstrat_base/strategy.h"

namespace qz {

// Reading leaves an entry without value behind when no check stored the
// counts; the overview is then the heading alone.
InfoStore buysell_overview(TradeAbstractStrategy& strat);

}  // namespace qz
