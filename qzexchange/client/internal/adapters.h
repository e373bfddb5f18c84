// The per-exchange adapters behind make_exchange_client.
#pragma once

#include <memory>

#include "qzexchange/client/exchange_client.h"

namespace qz::internal {

std::unique_ptr<ExchangeClient> make_binance_client(const ExchangeCredentials& credentials,
                                                    const ExchangeClientSettings& settings);
std::unique_ptr<ExchangeClient> make_kucoin_client(const ExchangeCredentials& credentials,
                                                   const ExchangeClientSettings& settings);

}  // namespace qz::internal
