#pragma once
// A minisign signer for tests and the stand-in update service: a key pair made fresh for each run
// (libsodium), never written anywhere, and signatures in the minisign text form, including the
// broken and legacy forms a verifier must refuse.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravnel::service_sim {

struct SignOptions {
  bool prehashed = true;  // false: the legacy "Ed" kind that signs the data itself
  std::string untrusted_comment = "signature from dravnel test key";
  std::string trusted_comment = "timestamp:0\tfile:bundle.tar.gz";
  bool corrupt_global_signature = false;
  bool other_key_id = false;             // the signature names another key id
  std::string tamper_trusted_comment;    // non-empty: written in place of the signed comment
};

class MinisignKey {
 public:
  // A new random key pair and key id.
  static MinisignKey generate();
  // base64("Ed" | key id | public key), 56 characters.
  std::string public_key_text() const;
  // The four-line signature text.
  std::string sign(std::string_view data, const SignOptions& options = {}) const;

 private:
  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

}  // namespace dravnel::service_sim
