// Equality of generic values that keeps integers and floats apart.
#include <algorithm>
#include <cstdint>

#include "utils/json.h"

namespace dravnel {
namespace {

// Compares by numeric value when one side is held signed and the other unsigned, so a signed 5
// equals an unsigned 5.
bool integers_equal(const Json& a, const Json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  const std::int64_t s = a_unsigned ? b.get<std::int64_t>() : a.get<std::int64_t>();
  const std::uint64_t u = a_unsigned ? a.get<std::uint64_t>() : b.get<std::uint64_t>();
  // The sign test comes first because -1 converted to unsigned is 18446744073709551615 and would
  // match that very number.
  return s >= 0 && static_cast<std::uint64_t>(s) == u;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  // Runs before the type test, which would part signed from unsigned integers. 1 and 1.0 do not
  // both pass here, so the type test makes them unequal.
  if (a.is_number_integer() && b.is_number_integer()) return integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      // The sizes must match first: this form of std::equal reads as many elements of y as x has.
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), json_equal);
    }
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Both maps are in byte order of their names, so members pair up in sequence.
      return std::equal(x.begin(), x.end(), y.begin(), [](const auto& m, const auto& n) {
        return m.first == n.first && json_equal(m.second, n.second);
      });
    }
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    default: return a == b;
  }
}

}  // namespace dravnel
