/*
 * Computes an HMAC-SHA256 digest with OpenSSL in one private helper, whose raw bytes the two
 * public functions turn into text, as hex or as padded base64.
 */
#include "qzexchange/client/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace qz {

namespace {

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15: byte 0xc8 gives "c", then "8".
  for (unsigned char c : hmac_sha256(key, message)) {
    out += hex[c >> 4];
    out += hex[c & 0x0f];
  }
  return out;
}

std::string hmac_sha256_base64(std::string_view key, std::string_view message) {
  const std::string raw = hmac_sha256(key, message);
  // A 32-byte digest needs 4 * 11 = 44 characters; the extra one holds the NUL that
  // EVP_EncodeBlock appends but leaves out of its count.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace qz
