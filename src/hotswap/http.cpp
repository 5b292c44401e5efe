/*
 * Runs one blocking GET on a fresh curl handle and feeds the response to two handlers of the
 * caller. http_get checks the headers, sets the options and starts the transfer; curl then calls
 * on_body for the received data, which delivers the head through Transfer before the first piece.
 * When a handler refuses, its error is kept in Transfer and curl is made to abort, and http_get
 * returns the kept error instead of curl's. Status codes are not judged here: a 404 or a redirect
 * reaches the head handler just as a 200 does.
 */
#include "hotswap/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace dravnel::hotswap {
namespace {

void init_curl_once() {
  // The global set-up must not run in two threads at once; call_once makes later callers wait for
  // the first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  bool head_seen = false;
  std::optional<HotswapError> stopped;  // why a callback ended the transfer

  bool deliver_head() {
    if (head_seen) return true;
    // Set before the handler runs, so a refused head is not offered a second time.
    head_seen = true;
    ResponseHead head;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = int(status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl reports -1 when the server announced no length; the field then stays empty rather than
    // becoming a huge unsigned number.
    if (length >= 0) head.content_length = std::uint64_t(length);
    if (auto st = (*on_head)(head); !st) {
      stopped = std::move(st).error();
      return false;
    }
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Returning a count other than `length` tells curl to stop with a write error.
  if (!transfer->deliver_head()) return 0;
  if (auto st = (*transfer->on_chunk)(std::string_view(data, length)); !st) {
    transfer->stopped = std::move(st).error();
    return 0;
  }
  return length;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HsStatus check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char))
    return hs_fail(ErrorKind::Network, "invalid header name: " + std::string(name));
  // The length 3 is given because a view built from the bare literal would end at the NUL and not
  // search for it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return hs_fail(ErrorKind::Network, "invalid header value for " + std::string(name));
  return {};
}

HsStatus http_get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk) {
  init_curl_once();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    HS_TRY(check_header(name, value));
    // "Name;" sends a header with an empty value; "Name:" would drop the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return hs_fail(ErrorKind::Network, "out of memory");
    (void)headers.release();
    // curl_slist_append returns the same head once the list has entries. Without the release
    // above, reset would free the list it is about to own.
    headers.reset(next);
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return hs_fail(ErrorKind::Network, "the HTTP client cannot start");
  CURL* curl = handle.get();
  // The handlers are held by pointer, which is enough because the transfer ends before http_get
  // returns.
  Transfer transfer{curl, &on_head, &on_chunk};
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  // Looked at before `code`, which in this case only says that writing failed.
  if (transfer.stopped) return std::unexpected(std::move(*transfer.stopped));
  if (code != CURLE_OK) {
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return hs_fail(ErrorKind::Network, std::move(text));
  }
  // A response without a body (204, an empty 404) still has its head checked.
  if (!transfer.deliver_head()) return std::unexpected(std::move(*transfer.stopped));
  return {};
}

}  // namespace dravnel::hotswap
