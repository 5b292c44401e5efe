#pragma once
// Moved to utils/sha256.h; kept for code written against the old place.
#include "utils/sha256.h"

namespace dravnel::expert_history {
using ::dravnel::sha256_hex;
}  // namespace dravnel::expert_history
