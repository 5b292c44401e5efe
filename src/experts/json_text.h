#pragma once
// Moved to utils/json_text.h; kept for code written against the old place.
#include "utils/json_text.h"

namespace dravnel::experts {
using ::dravnel::append_json_bool;
using ::dravnel::append_json_key;
using ::dravnel::append_json_optional_string;
using ::dravnel::append_json_string;
using ::dravnel::append_json_string_array;
using ::dravnel::append_json_uint;
using ::dravnel::append_json_value;
using ::dravnel::ObjectWriter;
}  // namespace dravnel::experts
