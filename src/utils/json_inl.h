/*
 * Converts a JSON node into a C++ value, picking the conversion at compile time from the target
 * type. read_json handles strings, numbers, raw JSON, optionals and vectors, calling itself for
 * the inner types, while field wraps a caller's own element reader in a RecordField that a record
 * reader runs later. Both send arrays through read_elements, which prefixes an element's index to
 * an error as it travels outwards. Scalar range and kind checks are left to the non-template
 * readers, so the templates only supply limits and type names.
 */
#pragma once
// Template definitions of json.h; include json.h, not this file.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace dravnel {

namespace json_detail {

template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

// bool is left out because it has its own branch in read_json. The character types are left out so
// that a char target fails to compile instead of being read as a number; std::int8_t, being signed
// char, still counts as an integer.
template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                      !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

// Depends on a template parameter so that a static_assert on it fires only when its branch is
// instantiated, not whenever the header is parsed.
template <class> inline constexpr bool kUnsupported = false;

// "i8" ... "i64", "u8" ... "u64", as the width of T.
template <JsonInteger T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// `kinds_only`: errors name the kind of a wrong value, not the value (JsonNode::kinds_only).
Status read_string(const Json& value, std::string& out, bool kinds_only = false);
Status read_bool(const Json& value, bool& out, bool kinds_only = false);
Status read_double(const Json& value, double& out, bool kinds_only = false);
// `min` and `max` are the limits of the caller's target type and `expected` is its name for the
// error text. `out` is written only on success.
Status read_signed(const Json& value, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out, bool kinds_only = false);
Status read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out, bool kinds_only = false);
// "invalid type: <found>, expected <expected>" (ErrorCode::JsonInvalidType)
Error type_error(const Json& found, std::string_view expected, bool kinds_only = false);
// Adds a member name or an element index ("[3]") in front of the place an error names.
Error at_member(Error error, std::string_view name);
Error at_index(Error error, std::size_t index);

// Reads every element of an array with `read_one(JsonNode, E&) -> Status`.
template <class E, class ReadOne>
Status read_elements(JsonNode node, std::vector<E>& out, ReadOne read_one) {
  const Json& value = *node;
  if (!value.is_array()) return fail(type_error(value, "a sequence", node.kinds_only));
  // Elements gather in a local vector, so a failure halfway leaves `out` as it was.
  std::vector<E> result;
  result.reserve(value.size());
  std::size_t index = 0;
  for (const Json& element : value) {
    E item{};
    if (auto st = read_one(node.child(element), item); !st) {
      // The index goes in front of a place the element's own reader already named: a failure at
      // `id` in the third element becomes `[2].id`.
      return fail(at_index(std::move(st).error(), index));
    }
    result.push_back(std::move(item));
    ++index;
  }
  out = std::move(result);
  return ok();
}

}  // namespace json_detail

template <class T>
Status read_json(JsonNode node, T& out) {
  const Json& value = *node;
  if constexpr (std::is_same_v<T, std::string>) {
    return json_detail::read_string(value, out, node.kinds_only);
  } else if constexpr (std::is_same_v<T, bool>) {
    return json_detail::read_bool(value, out, node.kinds_only);
  } else if constexpr (json_detail::JsonInteger<T>) {
    constexpr std::string_view name = json_detail::integer_name<T>();
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      // The narrow type's limits are widened to 64 bits for the check. For an 8-bit target they
      // are -128 and 127, so 200 is refused here and the cast below cannot change a value.
      TRY(json_detail::read_signed(value, std::numeric_limits<T>::min(),
                                   std::numeric_limits<T>::max(), name, v, node.kinds_only));
      out = static_cast<T>(v);
    } else {
      std::uint64_t v = 0;
      TRY(json_detail::read_unsigned(value, std::numeric_limits<T>::max(), name, v, node.kinds_only));
      out = static_cast<T>(v);
    }
    return ok();
  } else if constexpr (std::is_same_v<T, double>) {
    return json_detail::read_double(value, out, node.kinds_only);
  } else if constexpr (std::is_same_v<T, Json>) {
    // Takes a value of any kind, null included, so this branch cannot fail.
    out = value;
    return ok();
  } else if constexpr (std::is_same_v<T, OrderedJson>) {
    out = to_ordered(value);
    return ok();
  } else if constexpr (json_detail::is_optional<T>::value) {
    // null empties the optional; anything else must satisfy the inner type. For an optional
    // integer, null gives no value while a string is a type error.
    if (value.is_null()) {
      out.reset();
      return ok();
    }
    typename T::value_type inner{};
    TRY(read_json(node, inner));
    out = std::move(inner);
    return ok();
  } else if constexpr (json_detail::is_vector<T>::value) {
    using E = typename T::value_type;
    // The lambda leads back into read_json, so a vector of vectors works, with one index added to
    // the error per level.
    return json_detail::read_elements<E>(node, out,
                                         [](JsonNode n, E& e) { return read_json(n, e); });
  } else {
    static_assert(json_detail::kUnsupported<T>, "read_json: unsupported target type");
  }
}

// The element type E comes from what `read_element` returns, and T must be E or one of the
// wrappers handled below. The record field keeps a reference to `out`, so `out` must outlive it;
// the reader itself is copied in.
template <class T, class ReadFn>
RecordField field(std::string_view name, T& out, ReadFn read_element) {
  using E = typename std::invoke_result_t<ReadFn&, JsonNode>::value_type;
  RecordField f;
  f.name = name;
  // Optional targets may be absent from the record; for other targets the record reader reports a
  // missing field.
  f.required = !json_detail::is_optional<T>::value;
  f.read = [&out, read_element](JsonNode node) -> Status {
    // Adapts a reader that returns a result object to the status-and-out-parameter shape
    // read_elements expects, so single values and arrays share one path.
    auto read_one = [&read_element](JsonNode n, E& e) -> Status {
      auto r = read_element(n);
      if (!r) return fail(std::move(r).error());
      e = std::move(*r);
      return ok();
    };
    // Tested first, so a reader that itself returns an optional gets the node directly, null
    // included.
    if constexpr (std::is_same_v<T, E>) {
      return read_one(node, out);
    } else if constexpr (std::is_same_v<T, std::optional<E>>) {
      if (node->is_null()) {
        out.reset();
        return ok();
      }
      E e{};
      TRY(read_one(node, e));
      out = std::move(e);
      return ok();
    } else if constexpr (std::is_same_v<T, std::vector<E>>) {
      return json_detail::read_elements<E>(node, out, read_one);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<E>>>) {
      if (node->is_null()) {
        out.reset();
        return ok();
      }
      std::vector<E> items;
      TRY(json_detail::read_elements<E>(node, items, read_one));
      out = std::move(items);
      return ok();
    } else {
      static_assert(json_detail::kUnsupported<T>, "field: target must be E, optional<E>, "
                                                  "vector<E> or optional<vector<E>>");
    }
  };
  return f;
}

}  // namespace dravnel
