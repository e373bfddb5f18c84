// HMAC-SHA256 request signatures (OpenSSL), as the exchanges want them.
//   qz::hmac_sha256_hex(secret, "symbol=LTCBTC&...")     Binance: lower-case hex
//   qz::hmac_sha256_base64(secret, "1547015186532GET/api/v1/...")  KuCoin: base64
// The results are secrets of their own: never print or log them.
#pragma once

#include <string>
#include <string_view>

namespace qz {

std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha256_base64(std::string_view key, std::string_view message);

}  // namespace qz
