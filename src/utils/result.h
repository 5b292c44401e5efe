#pragma once
// Results cross module boundaries as values: a value or an Error. Nothing is thrown across a
// command boundary; modules that use a throwing library convert at their edge.
//
// An Error is the message text the user (or the log) reads, plus a code that callers test when
// they must tell one refusal from another. The text is the error's string value, so an Error reads
// and prints like the plain text it replaced; a plain text converts to an Error of the generic
// code. Callers never compare texts to decide what happened: they compare codes.
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dravnel {

enum class ErrorCode {
  // Any failure that no caller tells apart from others.
  Generic,
  // A stored record its store refuses to read or write as it is: damaged, foreign, incomplete,
  // not a regular file, reached through a link, or over its size limit.
  RecordRefused,
  // A path that leads outside the workspace.
  OutsideWorkspace,
  // A non-blocking descriptor has nothing to give or no room to take more (EAGAIN).
  WouldBlock,
  // A JSON value of the wrong type for what is read ("invalid type: ...").
  JsonInvalidType,
  // A JSON value of the right type outside the range read ("invalid value: ...").
  JsonInvalidValue,
};

class Error : public std::string {
 public:
  Error() = default;
  Error(std::string message) : std::string(std::move(message)) {}  // NOLINT: generic code
  Error(const char* message) : std::string(message) {}             // NOLINT: generic code
  Error(ErrorCode code, std::string message) : std::string(std::move(message)), code_(code) {}

  ErrorCode code() const { return code_; }
  bool is(ErrorCode code) const { return code_ == code; }
  const std::string& message() const& { return *this; }
  std::string message() && { return std::move(*this); }

 private:
  ErrorCode code_ = ErrorCode::Generic;
};

// Prints the text in test failures rather than the characters one by one.
void PrintTo(const Error& error, std::ostream* out);

// A value or an Error, which the caller must look at: a dropped result is a dropped failure.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Base& other) : Base(other) {}         // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}   // NOLINT(google-explicit-constructor)

  // Two results compare as the expected values they are (the library's own comparison would take
  // the derived type for a plain value).
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected<Error>(Error(code, std::move(message)));
}

inline Status ok() { return {}; }

}  // namespace dravnel

template <>
struct fmt::formatter<dravnel::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const dravnel::Error& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string_view(error), ctx);
  }
};

// Early return on failure: `auto x = TRY(read_file(p));` or `TRY(write(p));`.
// The error (text and code) is propagated unchanged. GNU statement expression (g++ and clang).
#define TRY(expr)                                                                \
  ({                                                                             \
    auto&& try_result_ = (expr);                                                 \
    if (!try_result_) return std::unexpected<::dravnel::Error>(std::move(try_result_).error()); \
    std::move(try_result_).value();                                              \
  })
