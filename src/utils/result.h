#pragma once
// Results cross module boundaries as values: a value or a message text. Nothing is thrown across
// a command boundary; modules that use a throwing library convert at their edge.
#include <expected>
#include <string>
#include <utility>

namespace dravnel {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline Status ok() { return {}; }

}  // namespace dravnel

// Early return on failure: `auto x = TRY(read_file(p));` or `TRY(write(p));`.
// The error text is propagated unchanged. GNU statement expression (g++ and clang).
#define TRY(expr)                                                                \
  ({                                                                             \
    auto&& try_result_ = (expr);                                                 \
    if (!try_result_) return std::unexpected<std::string>(std::move(try_result_).error()); \
    std::move(try_result_).value();                                              \
  })
