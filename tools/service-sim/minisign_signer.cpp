/*
 * Makes Ed25519 key pairs with libsodium and writes signature texts in the minisign form. Signing
 * has two rounds: the first signature covers the data or its hash, the second covers the first
 * signature followed by the trusted comment, which ties the comment to it. The options change
 * single parts of the result after or beside the signing, so that each check of a verifier can be
 * made to fail alone.
 */
#include "minisign_signer.h"

#include <sodium.h>

#include <stdexcept>

namespace dravnel::service_sim {

std::string base64(std::string_view bytes) {
  // The length reported by libsodium counts the terminating NUL: 3 bytes need a buffer of 5 and
  // give 4 characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

MinisignKey MinisignKey::generate() {
  // A repeated call returns 1, which is no failure, so several keys can be generated in one run.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  MinisignKey key;
  crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

std::string MinisignKey::public_key_text() const {
  // 2 + 8 + 32 bytes make 42, a multiple of 3, so the base64 text needs no padding.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  raw.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  return base64(raw);
}

std::string MinisignKey::sign(std::string_view data, const SignOptions& options) const {
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  std::string_view signed_part = data;
  if (options.prehashed) {
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    // This is a view into hash, which therefore has to stay in scope until the signing call below.
    signed_part = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size(), secret_key_.data());

  // The flip is made on a copy, so the key keeps its own id and the signature bytes still match
  // its public key.
  auto key_id = key_id_;
  if (options.other_key_id) key_id[0] ^= 0xff;
  std::string line = options.prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());

  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input += options.trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key_.data());
  // One flipped bit spoils the second signature while the first still verifies.
  if (options.corrupt_global_signature) global[10] ^= 0x01;

  // Chosen after the second signature was made over trusted_comment, so a differing replacement no
  // longer matches what was signed.
  const std::string& shown_comment =
      options.tamper_trusted_comment.empty() ? options.trusted_comment : options.tamper_trusted_comment;
  return "untrusted comment: " + options.untrusted_comment + "\n" + base64(line) + "\n" +
         "trusted comment: " + shown_comment + "\n" +
         base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

}  // namespace dravnel::service_sim
