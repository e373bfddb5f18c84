#include "qzexchange/client/signing.h"

#include <gtest/gtest.h>

namespace {

// The example of Binance's API documentation (SIGNED endpoint examples).
TEST(Signing, BinanceDocumentedExample) {
  const std::string secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  const std::string query =
      "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp="
      "1499827319559";
  EXPECT_EQ(qz::hmac_sha256_hex(secret, query),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// KuCoin's rule: base64(HMAC-SHA256(secret, timestamp + method + endpoint + body)),
// and the pass phrase signed with the secret (key version 2). The prehash
// texts are the documentation's examples; the values were computed apart.
TEST(Signing, KucoinSigningRule) {
  const std::string secret = "kucoin-test-secret";
  EXPECT_EQ(qz::hmac_sha256_base64(secret, "1547015186532GET/api/v1/deposit-addresses?currency=BTC"),
            "qEp/fCvgBM9Vpo3A5pEOGTgJesdZdZp2VFFhSd2XMhg=");
  EXPECT_EQ(qz::hmac_sha256_base64(secret, "my-passphrase"), "EcJTb1CX/uRsJ9TSYHBxNI4vwK6raXJLo1YxD0wCBG4=");
  EXPECT_EQ(
      qz::hmac_sha256_base64(secret, R"(1547015186532POST/api/v1/orders{"clientOid":"abc","side":"buy",)"
                                     R"("symbol":"ETH-BTC","type":"limit","price":"0.031","size":"1.5"})"),
      "PJqH8Bow0tFtHLbb7A/LoG91g19ngLKr4oEjzAqajvw=");
}

}  // namespace
