/*
 * Hashes a byte string to 64 bits and prints the result as hexadecimal. siphash13 feeds State one
 * 8-byte word at a time, then a last word holding the tail and the length, and folds the four
 * state words together. The result becomes part of a directory name, so changing a constant, a
 * rotation or their order would lose the existing directories.
 */
#include "conversations/siphash.h"

#include <bit>

#include <fmt/format.h>

namespace dravnel::conversations {
namespace {

struct State {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t block) {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

// Up to 8 bytes as a little-endian word.
std::uint64_t load_le(std::string_view bytes) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast through unsigned char stops bytes from 0x80 up from sign-extending over the higher
    // ones.
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return word;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  State s;  // keys 0: the key words leave the initial constants unchanged
  // With 19 bytes, 16 go through the loop and 3 join the length in the last word.
  const std::size_t whole = bytes.size() - bytes.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(bytes.substr(at, 8)));
  const std::uint64_t last =
      load_le(bytes.substr(whole)) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string legacy_key_hash(std::string_view key) {
  std::string input(key);
  input.push_back('\xff');
  return fmt::format("{:x}", siphash13(input));
}

}  // namespace dravnel::conversations
