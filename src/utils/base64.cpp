/*
 * Encodes and decodes base64 through libsodium. Decoding runs check_canonical first, which
 * supplies the exact error texts and offsets, and only then lets the library convert.
 */
#include "utils/base64.h"

#include <sodium.h>

#include <fmt/format.h>

namespace dravnel {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Finds the first fault of a text that is to be canonical base64, before the decoder sees it.
Status check_canonical(std::string_view text) {
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // For "A===" padding is 2 and data_end is 2, so the "=" at offset 1 counts as data and fails.
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (i < data_end) return fail("Invalid padding");
      continue;
    }
    // fmt prints an unsigned char as a number, so a line feed is reported as 10.
    if (symbol_value(c) < 0) return fail(fmt::format("Invalid symbol {}, offset {}.", c, i));
  }
  // Must precede the padding step: a lone "=" has data_end 0, and data_end - 1 would wrap.
  if (text.size() % 4 != 0) return fail("Invalid input length");
  if (padding > 0) {
    // The last symbol before the padding carries bits past the last byte; they must be zero.
    const std::size_t last = data_end - 1;
    const int value = symbol_value(static_cast<unsigned char>(text[last]));
    // "QQ==" passes because Q is 16 and its low four bits are zero; "QR==" fails at offset 1
    // because R is 17.
    const int unused_mask = padding == 2 ? 0x0F : 0x03;
    if ((value & unused_mask) != 0)
      return fail(fmt::format("Invalid last symbol {}, offset {}.", int(text[last]), last));
  }
  return ok();
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // The length includes the terminating NUL: one byte gives 5, cut to 4 below.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  TRY(check_canonical(text));
  // An upper bound: "QQ==" reserves 3 bytes and writes 1, hence the final resize.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the library can stop early and still return 0, so end must be compared
  // too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("Invalid base64 data");
  }
  out.resize(written);
  return out;
}

}  // namespace dravnel
