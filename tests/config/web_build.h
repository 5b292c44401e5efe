#pragma once
// Reading a web build directory the way the packer should have seen it, computed independently
// of the packer.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace dravnel::config::testing {

// The content-security-policy source of a script: "'sha256-<base64>'".
inline std::string csp_script_hash(std::string_view contents) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), digest);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), length) + "'";
}

inline bool is_script(std::string_view path) {
  return path.ends_with(".js") || path.ends_with(".mjs");
}

// Calls `visit` with the table path ("/assets/x.js") and the contents of every file under `dist`.
inline void for_each_built_file(
    const std::filesystem::path& dist,
    const std::function<void(const std::string& path, const std::string& contents)>& visit) {
  for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    visit("/" + item.path().lexically_relative(dist).generic_string(),
          ::dravnel::testing::read_file(item.path()));
  }
}

}  // namespace dravnel::config::testing
