// Writing values as compact text, and describing them in errors.
#include <fmt/format.h>

#include "utils/json.h"
#include "utils/text.h"

namespace dravnel {

// The library's compact form already follows the writing rules: `"` and `\` escaped, the five
// short control escapes, other control characters as lower-case \u00xx, the slash, 0x7F and
// non-ASCII characters unchanged.
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      // Error texts stay short: a long text shows its head and its length.
      constexpr std::size_t kShownBytes = 64;
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= kShownBytes) return "string " + dump_compact(value);
      const std::string head = text.substr(0, floor_char_boundary(text, kShownBytes));
      return fmt::format("string {}... ({} bytes)", dump_compact(Json(head)), text.size());
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.dump());
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "floating point";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

}  // namespace dravnel
