/*
 * Checks package URLs and fetches them with libcurl into memory. A URL is parsed and rebuilt by
 * libcurl before it is accepted, and the client requests that rebuilt text. During a request the
 * callbacks share one Transfer on the stack of get: headers mark that a response began, and the
 * first body bytes trigger the check of status and declared length. A refusal is left in the
 * Transfer as an error, which get reports ahead of libcurl's own code.
 */
#include "expert_skills/download.h"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "utils/log.h"

namespace dravnel::expert_skills {
namespace {

constexpr std::string_view kLogTarget = "dravnel::expert_skills";

// Both check_skill_url and SkillHttpClient::create call this first, so the global setup precedes
// their other libcurl calls whichever runs first. Concurrent first callers wait for it to finish.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  // The part as text, or nullopt when the URL has none.
  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    // libcurl allocated the text, so it is copied and then released with curl_free.
    std::string out = text;
    curl_free(text);
    return out;
  }
};

bool is_loopback_host(std::string_view host) {
  // libcurl returns an IPv6 host with its brackets, hence "[::1]".
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// "/a/tool.zip" gives "tool", while "/a/" and "/.zip" leave nothing and give nullopt. Percent
// escapes stay as they are, since the path is fetched without decoding.
std::optional<std::string> package_name_from_path(std::string_view path) {
  auto segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (segment.ends_with(".zip")) segment.remove_suffix(4);
  if (segment.empty()) return std::nullopt;
  return std::string(segment);
}

// What one request gathers; the callbacks stop the transfer by returning less than they got.
struct Transfer {
  CURL* curl = nullptr;
  const DownloadSettings* settings = nullptr;
  // Points at the caller's running count, so bytes stay counted when the request fails.
  std::uint64_t* expert_downloaded = nullptr;
  std::string body;
  bool response_started = false;  // the header block ended: a response is there
  bool response_checked = false;
  std::optional<std::string> error;

  // Status and declared length, checked once before any body byte is kept.
  bool check_response() {
    // A repeated call answers true even after a refusal, so get must look at `error` before
    // calling this again.
    if (response_checked) return true;
    response_checked = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      error = fmt::format(fmt::runtime(kDownloadStatusFormat), status);
      return false;
    }
    curl_off_t declared = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    // The length stays negative when the server declares none; then only the running checks in
    // on_body bound the body.
    if (declared >= 0 && std::uint64_t(declared) > settings->max_package_bytes) {
      error = std::string(kPackageTooLarge);
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // libcurl passes one header line per call, and the empty line ends the block. This flag later
  // separates an interrupted download from one that never got a response.
  if (line == "\r\n" || line == "\n") transfer->response_started = true;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!transfer->check_response()) return 0;
  *transfer->expert_downloaded += length;
  if (transfer->body.size() + length > transfer->settings->max_package_bytes ||
      *transfer->expert_downloaded > transfer->settings->max_expert_download_bytes) {
    transfer->error = std::string(kExpertDownloadTooLarge);
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

}  // namespace

Result<SkillUrl> check_skill_url(std::string_view text, bool allow_loopback_http) {
  init_curl_once();
  UrlHandle url;
  if (!url.handle) return fail(std::string(kInvalidSkillUrl));
  const std::string owned(text);
  // The flag lets schemes unknown to libcurl parse, so they are reported below as unsafe, not as
  // invalid. Text without a scheme fails here, because no default or guessed scheme is asked for.
  if (curl_url_set(url.handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return fail(std::string(kInvalidSkillUrl));
  }
  const auto scheme = url.part(CURLUPART_SCHEME);
  const auto host = url.part(CURLUPART_HOST);
  const auto user = url.part(CURLUPART_USER);
  const bool scheme_allowed =
      scheme == "https" || (allow_loopback_http && scheme == "http" && host && is_loopback_host(*host));
  if (!scheme_allowed || !host || host->empty() || (user && !user->empty()) ||
      url.part(CURLUPART_PASSWORD) || url.part(CURLUPART_FRAGMENT)) {
    return fail(std::string(kUnsafeSkillUrl));
  }
  // The URL is put together from the parsed parts, so the request uses what was checked and not
  // the raw input.
  const auto full = url.part(CURLUPART_URL);
  if (!full) return fail(std::string(kInvalidSkillUrl));
  return SkillUrl{*full, package_name_from_path(url.part(CURLUPART_PATH).value_or(""))};
}

Result<std::unique_ptr<SkillHttpClient>> SkillHttpClient::create(const DownloadSettings& settings) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Unable to create the HTTP client");
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<SkillHttpClient>(new SkillHttpClient(settings, curl));
}

SkillHttpClient::SkillHttpClient(const DownloadSettings& settings, void* handle)
    : settings_(settings), handle_(handle) {}

SkillHttpClient::~SkillHttpClient() { curl_easy_cleanup(static_cast<CURL*>(handle_)); }

Result<std::string> SkillHttpClient::get(const SkillUrl& url, std::uint64_t& expert_downloaded) {
  CURL* curl = static_cast<CURL*>(handle_);
  Transfer transfer;
  transfer.curl = curl;
  transfer.settings = &settings_;
  transfer.expert_downloaded = &expert_downloaded;

  // The handle is kept between requests, so libcurl can reuse connections. The options are set
  // each time because the callback data points at this call's local Transfer.
  curl_easy_setopt(curl, CURLOPT_URL, url.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // A redirect thus arrives as an ordinary response, and its 3xx status is refused by
  // check_response.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, settings_.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(settings_.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  // Comes first because a callback that stops the transfer also makes libcurl return a write
  // error, which would otherwise be reported as an interruption.
  if (transfer.error) return fail(*transfer.error);
  if (code != CURLE_OK) {
    log::debug(kLogTarget, "[expert] skill download error: {}", curl_easy_strerror(code));
    return fail(std::string(transfer.response_started ? kDownloadInterrupted : kDownloadFailed));
  }
  // A response without a body may never reach on_body, so an empty 404 is caught here.
  if (!transfer.check_response()) return fail(*transfer.error);
  return std::move(transfer.body);
}

}  // namespace dravnel::expert_skills
