#pragma once
// SipHash-1-3 with both keys 0: the hash that names a conversation's fallback ("legacy") session
// directory. The names must stay the same across versions, so the hash is fixed here rather than
// taken from a library whose choice may change.
#include <cstdint>
#include <string>
#include <string_view>

namespace dravnel::conversations {

// SipHash-1-3 (1 compression round, 3 finalisation rounds), keys 0 and 0, over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The hash of a key text as the directory name carries it: SipHash-1-3 over the key's bytes
// followed by one 0xFF byte, in lower-case hexadecimal without leading zeros.
std::string legacy_key_hash(std::string_view key);

}  // namespace dravnel::conversations
