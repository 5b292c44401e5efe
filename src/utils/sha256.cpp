/*
 * Hashes the bytes in one OpenSSL call and spells out the digest in hex.
 */
#include "utils/sha256.h"

#include <openssl/sha.h>

namespace dravnel {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * SHA256_DIGEST_LENGTH, '0');
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    // High half first: 0x3a gives '3' (0x3a >> 4) and then 'a' (0x3a & 0x0F).
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace dravnel
