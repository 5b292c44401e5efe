#pragma once
// Minisign signatures over interface bundles. Only the prehashed kind is accepted: the Ed25519
// signature covers the BLAKE2b-512 hash of the whole bundle, and a second (global) signature
// covers that signature followed by the trusted comment.
//
//   public key:  base64("Ed" | key id[8] | Ed25519 public key[32])           (56 characters)
//   signature:   untrusted comment: <any text>
//                base64("ED" | key id[8] | signature[64])
//                trusted comment: <text>
//                base64(global signature[64])
// The signature may also be given as the base64 of that whole text.
#include <string>
#include <string_view>

#include "hotswap/error.h"

namespace dravnel::hotswap {

// Signature errors carry texts such as "invalid public key: …", "base64 decode failed: …",
// "signature is not valid UTF-8: …", "invalid signature format: …".
HsStatus verify_bundle_signature(std::string_view bundle, std::string_view pubkey_text,
                                 std::string_view signature_text);

}  // namespace dravnel::hotswap
