#pragma once
// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding.
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel {

// One line, padded, no line breaks.
std::string base64_encode(std::string_view bytes);

// Accepts only the canonical form: a length that is a multiple of four, padding only at the end,
// no white space, no prefix (a data URL is refused) and zero bits after the last byte. The error
// describes the fault: "Invalid symbol 10, offset 4.", "Invalid padding", "Invalid input length",
// "Invalid last symbol 66, offset 2.".
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace dravnel
