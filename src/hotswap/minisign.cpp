/*
 * Checks a minisign signature over a bundle held in memory with libsodium. The key and the
 * signature text are decoded and measured first, then the algorithm and key id are compared, and
 * only then is anything verified: the hash of the bundle, followed by the trusted comment. Success
 * needs both verifications. The views and raw pointers used along the way point into local strings
 * that must stay unchanged until the end.
 */
#include "hotswap/minisign.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "utils/base64.h"
#include "utils/text.h"

namespace dravnel::hotswap {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
// Both layouts start with 2 algorithm bytes and 8 key id bytes, so the key or signature proper
// begins at offset 10: 2 + 8 + 32 = 42 and 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;       // 74
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

auto signature_error(std::string_view what, std::string_view detail) {
  return hs_fail(ErrorKind::Signature, std::string(what) + std::string(detail));
}

// Returns views into `text`. Four lines with a final line break split into five parts, and the
// empty fifth is dropped below. Three lines with a final break give four parts, which are kept;
// the empty fourth then fails the global signature's length check.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);  // files written on other systems
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Line breaks after the last line are not lines of their own.
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

HsStatus verify_bundle_signature(std::string_view bundle, std::string_view pubkey_text,
                                 std::string_view signature_text) {
  if (sodium_init() < 0) return hs_fail(ErrorKind::Signature, "the signature library cannot start");

  // The key is expected as its bare base64 line; a key file with its comment line does not decode.
  auto pk = base64_decode_strict(trim_unicode(pubkey_text));
  if (!pk) return signature_error("invalid public key: ", pk.error());
  if (pk->size() != kPublicKeyBytes)
    return signature_error("invalid public key: ", "expected 42 bytes, found " + std::to_string(pk->size()));
  if ((*pk)[0] != 'E' || ((*pk)[1] != 'd' && (*pk)[1] != 'D'))
    return signature_error("invalid public key: ", "unsupported algorithm");

  std::string text;
  // The signature may come as the plain four-line text or as base64 of that whole text; the
  // opening words tell which.
  if (signature_text.starts_with(kUntrustedPrefix)) {
    text = signature_text;
  } else {
    auto decoded = base64_decode_strict(trim_unicode(signature_text));
    if (!decoded) return signature_error("base64 decode failed: ", decoded.error());
    if (!is_valid_utf8(*decoded)) return signature_error("signature is not valid UTF-8: ", "invalid byte sequence");
    text = std::move(*decoded);
  }

  const auto lines = split_lines(text);
  if (lines.size() != 4) return signature_error("invalid signature format: ", "expected four lines");
  if (!lines[2].starts_with(kTrustedPrefix))
    return signature_error("invalid signature format: ", "the third line is not a trusted comment");
  auto sig = base64_decode_strict(lines[1]);
  if (!sig || sig->size() != kSignatureLineBytes)
    return signature_error("invalid signature format: ", "the signature line is not 74 bytes of base64");
  auto global = base64_decode_strict(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return signature_error("invalid signature format: ", "the global signature is not 64 bytes of base64");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return signature_error("invalid signature format: ", "unsupported signature algorithm");

  const auto* key_bytes = reinterpret_cast<const unsigned char*>(pk->data());
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data());
  // Compared before the verification so that a wrong key gets its own message instead of a plain
  // mismatch.
  if (std::string_view(*sig).substr(2, kKeyIdBytes) != std::string_view(*pk).substr(2, kKeyIdBytes))
    return hs_fail(ErrorKind::Signature, "the signature was made with a different key id than the public key");
  // "Ed" signs the bundle itself and "ED" signs its hash. Only the hashed form is computed below,
  // so "Ed" stops here although its layout was accepted above.
  if (algorithm != "ED")
    return hs_fail(ErrorKind::Signature, "legacy signatures are not accepted; the bundle must be signed prehashed");

  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_state state;
  // The output length is part of the BLAKE2b computation, so init and final must be given the same
  // 64 bytes.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bundle.data()), bundle.size());
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(sig_bytes + 2 + kKeyIdBytes, hash.data(), hash.size(),
                                  key_bytes + 2 + kKeyIdBytes) != 0)
    return hs_fail(ErrorKind::Signature, "the signature does not match the bundle");

  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // This ties the comment to this one signature, so a comment taken from another signature fails.
  // The comment's trailing carriage return was already removed by split_lines.
  std::string signed_comment(sig->substr(2 + kKeyIdBytes));
  signed_comment.append(lines[2].substr(kTrustedPrefix.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key_bytes + 2 + kKeyIdBytes) != 0)
    return hs_fail(ErrorKind::Signature, "the global signature over the trusted comment is invalid");
  return {};
}

}  // namespace dravnel::hotswap
