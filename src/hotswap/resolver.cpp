/*
 * Builds the update-check request and interprets its answer. build_check_request fills in the
 * endpoint, has libcurl's URL parser approve it, then appends the query pairs as text and merges
 * the headers. check_for_update hands that request to http_get, whose two callbacks record the
 * status and collect the body in local variables. The status is then judged first, the transport
 * result second and the manifest last. The resolver's own fields are only read, so nothing carries
 * over from one check to the next.
 */
#include "hotswap/resolver.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <memory>

#include <fmt/format.h>

#include "hotswap/http.h"
#include "utils/log.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap::resolver";
constexpr std::string_view kPlaceholder = "{{current_sequence}}";

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, as it would match at every position without end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string_view platform_name() { return "linux"; }

std::string machine_arch() {
  utsname info{};
  if (::uname(&info) != 0) return "unknown";
  return info.machine;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps `c >> 4` within 0 to 15 for bytes above 0x7F. "a b/é" in UTF-8 becomes
  // "a+b%2F%C3%A9".
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

HsResult<CheckRequest> build_check_request(std::string_view endpoint_template,
                                           const HeaderMap& configured_headers,
                                           const UpdateCheckContext& context) {
  // A run-time endpoint replaces the whole template and gets the same placeholder treatment: with
  // sequence 7, "/check/{{current_sequence}}" becomes "/check/7".
  const std::string url_text = replace_all(std::string(context.endpoint ? *context.endpoint : endpoint_template),
                                           kPlaceholder, std::to_string(context.current_sequence));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return hs_fail(ErrorKind::Config, "invalid endpoint URL: out of memory");
  // The parsed handle only serves to refuse malformed text; the request is built from `url_text`.
  // The flag lets schemes that libcurl does not support pass here, and the https-only setting goes
  // to http_get.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return hs_fail(ErrorKind::Config, fmt::format("invalid endpoint URL: {}", curl_url_strerror(rc)));

  // The pairs go after any query the URL has, before its fragment, byte for byte as encoded here
  // (the URL library would rewrite percent-escapes when putting the URL back together).
  const auto fragment_at = url_text.find('#');
  std::string head = url_text.substr(0, fragment_at);
  const std::string fragment = fragment_at == std::string::npos ? "" : url_text.substr(fragment_at);
  // "/u?x=1#f" becomes "/u?x=1&binary_version=…#f". Without a query the "?" is added here, and
  // `add` then leaves out the "&" before the first pair.
  if (head.find('?') == std::string::npos) head += '?';
  auto add = [&head](std::string_view key, std::string_view value) {
    if (!head.ends_with('?')) head += '&';
    head += form_urlencode(key) + "=" + form_urlencode(value);
  };
  add("binary_version", context.binary_version);
  add("platform", context.platform);
  add("arch", context.arch);
  if (context.channel) add("channel", *context.channel);
  CheckRequest request{head + fragment, {}};

  // Names compare as exact text: "x-token" and "X-Token" are two headers.
  HeaderMap merged = configured_headers;
  for (const auto& [name, value] : context.headers) merged[name] = value;
  request.headers.assign(merged.begin(), merged.end());
  return request;
}

HsResult<std::optional<HotswapManifest>> UpdateResolver::check_for_update(const UpdateCheckContext& context) const {
  auto request = HS_TRY(build_check_request(template_, headers_, context));
  log::info(kLogTarget, "[hotswap] Checking for update at: {}", request.url);
  int status = 0;
  std::string body;
  // `status` lives outside the callback because the code after http_get needs it to tell a 204
  // from a real failure.
  auto on_head = [&status](const ResponseHead& head) -> HsStatus {
    status = head.status;
    // A refused status or a 204 ends the request here: its body is not read.
    if (status == 204) return hs_fail(ErrorKind::Config, "no content");
    if (status < 200 || status > 299) return http_fail(std::uint16_t(status), std::string(kUpdateCheckFailed));
    return {};
  };
  auto on_chunk = [&body](std::string_view chunk) -> HsStatus {
    body.append(chunk);
    return {};
  };
  auto done = http_get({request.url, request.headers, timeout_, https_only_}, on_head, on_chunk);
  // This test must come before the one on `done`: on_head stops a 204 by returning an error, which
  // would otherwise be reported as a failed check.
  if (status == 204) {
    log::info(kLogTarget, "[hotswap] No update available (204)");
    return std::nullopt;
  }
  if (!done) return std::unexpected(std::move(done).error());
  auto manifest = parse_manifest(body);
  if (!manifest) return hs_fail(ErrorKind::InvalidManifest, manifest.error());
  return std::optional<HotswapManifest>(std::move(*manifest));
}

}  // namespace dravnel::hotswap
