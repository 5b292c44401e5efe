#pragma once
// The update check's request and answer: the endpoint template with "{{current_sequence}}"
// replaced, the query pairs binary_version, platform, arch and channel appended (form-encoded),
// the configured headers overlaid with the run-time ones, one GET within the time limit.
// 204 means no update; another 2xx carries the manifest; anything else is an Http error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/meta.h"

namespace dravnel::hotswap {

// The platform and architecture names the service picks a bundle by: "linux" and the machine's
// architecture as uname reports it ("x86_64", "aarch64").
std::string_view platform_name();
std::string machine_arch();

struct UpdateCheckContext {
  std::string binary_version;
  std::optional<std::string> channel;
  std::optional<std::string> endpoint;  // the run-time override
  std::string platform{platform_name()};
  std::string arch = machine_arch();
  HeaderMap headers;  // the run-time headers
  std::uint64_t current_sequence = 0;
};

struct CheckRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// application/x-www-form-urlencoded: alphanumerics and "*-._" stay, a space becomes "+", every
// other byte is percent-encoded in upper-case hex.
std::string form_urlencode(std::string_view text);

// Config "invalid endpoint URL: …" when the result is not an absolute URL.
HsResult<CheckRequest> build_check_request(std::string_view endpoint_template,
                                           const HeaderMap& configured_headers,
                                           const UpdateCheckContext& context);

class UpdateResolver {
 public:
  UpdateResolver(std::string endpoint_template, HeaderMap configured_headers,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15), bool https_only = true)
      : template_(std::move(endpoint_template)), headers_(std::move(configured_headers)),
        timeout_(timeout), https_only_(https_only) {}

  // No update, a manifest, or the error.
  HsResult<std::optional<HotswapManifest>> check_for_update(const UpdateCheckContext& context) const;

 private:
  std::string template_;
  HeaderMap headers_;
  std::chrono::milliseconds timeout_;
  bool https_only_;
};

}  // namespace dravnel::hotswap
