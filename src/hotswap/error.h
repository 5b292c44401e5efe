#pragma once
// The one error type of front-end hot swap. Its message text is what a command answers the page
// with; the diagnostic form names the variant and is used only where start-up stops.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace dravnel::hotswap {

enum class ErrorKind {
  Network,
  Http,
  BundleTooLarge,
  Signature,
  Extraction,
  InvalidManifest,
  Version,
  Config,
  NoPending,
  InsecureUrl,
  Io,
  Serialization,
  LockPoisoned,
};

struct HotswapError {
  ErrorKind kind = ErrorKind::Config;
  std::string text;          // the payload of the text-carrying variants
  std::uint16_t status = 0;  // Http
  std::uint64_t size = 0;    // BundleTooLarge
  std::uint64_t limit = 0;   // BundleTooLarge
  int os_errno = 0;          // Io

  // "network error: …", "HTTP 404: update check failed", "no pending update — call check first", …
  std::string message() const;
  // `Http { status: 404, message: "update check failed" }`, `Config("…")`, `NoPending`, …
  std::string diagnostic() const;
};

// A value or a HotswapError, which the caller must look at, as with Result.
template <class T>
class [[nodiscard]] HsResult : public std::expected<T, HotswapError> {
  using Base = std::expected<T, HotswapError>;

 public:
  using Base::Base;
  HsResult(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  HsResult(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const HsResult& a, const HsResult& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};
using HsStatus = HsResult<void>;

inline std::unexpected<HotswapError> hs_fail(ErrorKind kind, std::string text = {}) {
  return std::unexpected(HotswapError{.kind = kind, .text = std::move(text)});
}
inline std::unexpected<HotswapError> http_fail(std::uint16_t status, std::string message) {
  return std::unexpected(HotswapError{.kind = ErrorKind::Http, .text = std::move(message), .status = status});
}
inline std::unexpected<HotswapError> too_large(std::uint64_t size, std::uint64_t limit) {
  return std::unexpected(HotswapError{.kind = ErrorKind::BundleTooLarge, .size = size, .limit = limit});
}
// An Io error from an errno value ("<strerror> (os error N)").
inline std::unexpected<HotswapError> io_fail(int errnum) {
  return std::unexpected(HotswapError{.kind = ErrorKind::Io, .os_errno = errnum});
}

// Fixed texts of the subsystem.
inline constexpr std::string_view kUpdateCheckFailed = "update check failed";
inline constexpr std::string_view kBundleDownloadFailed = "bundle download failed";
inline constexpr std::string_view kNotDownloadedYet = "update not downloaded yet \u2014 call download first";
inline constexpr std::string_view kInvalidVersionDir = "invalid version dir";
inline constexpr std::string_view kEndpointRequired = "'endpoint' is required in plugins.hotswap config";
inline constexpr std::string_view kMissingOrInvalidConfig = "missing or invalid 'plugins.hotswap' in ";
// The file the deployment configuration is built from.
inline constexpr std::string_view kConfigFileName = "app-config.json";

}  // namespace dravnel::hotswap

// Early return on a hot-swap failure: `auto x = HS_TRY(step());`.
#define HS_TRY(expr)                                                          \
  ({                                                                          \
    auto&& hs_try_result_ = (expr);                                           \
    if (!hs_try_result_) return std::unexpected(std::move(hs_try_result_).error()); \
    std::move(hs_try_result_).value();                                        \
  })
