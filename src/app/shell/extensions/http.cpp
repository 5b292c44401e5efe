/*
 * Sends HTTP requests for the page with libcurl and hands the responses back in steps. fetch
 * checks the request, stores an HttpCall in the HttpTable under a new id, starts perform on the
 * task pool and answers the id without waiting. fetch_send and fetch_read_body wait for that call
 * to finish, then answer its status and headers or its body; reading the body also drops the call
 * from the table. Cancelling sets a flag that the transfer polls through on_progress.
 */
#include "app/shell/extensions/http.h"

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "config/capabilities.h"
#include "runtime/thread_pool.h"

namespace dravnel::app::shell {
namespace {

// A service that never accepts the connection fails within this; the page's own client bounds
// the whole request and cancels it when its limit passes.
constexpr long kConnectTimeoutSeconds = 10;

// Polled by on_progress in every transfer. Nothing sets it back to false, so a request begun after
// stop_http_requests is aborted too.
std::atomic<bool> g_http_stopped{false};

// Shared by the worker that runs the transfer and those that wait for it. The curl callbacks fill
// headers and body without the mutex, so other threads may read the results only after wait_for
// has seen done. canceled is atomic because it is set from outside while the transfer runs.
struct HttpCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> error;
  long status = 0;
  std::string effective_url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::atomic<bool> canceled{false};
};

// The table's mutex guards the map and the counter, not the calls. Since the calls are held by
// shared_ptr, a transfer or a waiter keeps its call alive after an erase.
struct HttpTable {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<HttpCall>> calls;
  std::uint64_t next = 1;

  std::uint64_t add(std::shared_ptr<HttpCall> call) {
    std::lock_guard lock(mutex);
    // Ids count up from 1 and are not reused after an erase, so a late rid cannot reach another
    // request's call.
    const std::uint64_t rid = next++;
    calls[rid] = std::move(call);
    return rid;
  }
  std::shared_ptr<HttpCall> find(const BridgeRequest& r) {
    const auto rid = optional_id(r, "rid");
    if (!rid) return nullptr;
    std::lock_guard lock(mutex);
    auto it = calls.find(*rid);
    return it == calls.end() ? nullptr : it->second;
  }
  void erase(const BridgeRequest& r) {
    const auto rid = optional_id(r, "rid");
    if (!rid) return;
    std::lock_guard lock(mutex);
    calls.erase(*rid);
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the page asked to send.
struct FetchRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

// curl may deliver the body in many pieces. The returned count must equal the bytes given, or curl
// ends the transfer with a write error.
std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<HttpCall*>(user)->body.append(data, size * n);
  return size * n;
}

// curl calls this for each header line, the status line and the closing blank line included; the
// blank one has no colon and is passed over. "Content-Type: text/html\r\n" is stored as
// "Content-Type" and "text/html".
std::size_t write_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* call = static_cast<HttpCall*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    call->headers.clear();  // a new response (after 100-continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    call->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which perform turns
  // into the canceled text.
  return static_cast<HttpCall*>(user)->canceled.load() || g_http_stopped.load() ? 1 : 0;
}

// Runs the whole transfer on the current thread, then publishes the outcome. The callbacks get a
// raw pointer to the call, which stays valid because the caller's shared_ptr outlives the
// transfer.
void perform(const std::shared_ptr<HttpCall>& call, const FetchRequest& request) {
  const auto& [method, url, headers, body] = request;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Holds curl to these two schemes, whatever the URL check let through.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The URL check saw just the first URL, and a redirect followed here would bypass it. A 302
  // therefore goes back to the page as it is, with its Location header.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // CURLOPT_CUSTOMREQUEST changes only the method word; without this option curl would wait for a
  // body that a HEAD response does not carry.
  if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    // curl does not copy these bytes, so the request must outlive curl_easy_perform. The explicit
    // size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, call.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, call.get());
  // curl calls on_progress only while this is 0, so both cancelling and stopping depend on it.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, call.get());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Signals act on the whole process, while transfers run on several pool threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode rc = curl_easy_perform(curl);
  // The outcome and done change together under the lock, so a waiter that sees done also sees the
  // complete result.
  std::lock_guard lock(call->mutex);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    call->error = std::string(kRequestCanceledText);
  } else if (rc != CURLE_OK) {
    call->error = fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(rc));
  } else {
    // CURLE_OK speaks for the transfer, not for the HTTP outcome: a 404 arrives here with status
    // 404 and no error.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &call->status);
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    call->effective_url = effective ? effective : url;
  }
  call->done = true;
  call->cv.notify_all();
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
}

std::shared_ptr<HttpCall> wait_for(const std::shared_ptr<HttpCall>& call) {
  std::unique_lock lock(call->mutex);
  // The predicate covers a call that finished before the wait began as well as spurious wakeups.
  call->cv.wait(lock, [&] { return call->done; });
  return call;
}

// ---- Handlers ----------------------------------------------------------------------------------

// An HTTP token (RFC 9110): what a method and a header name may be made of.
bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would read past the end of a shorter b. The
  // casts keep negative chars out of std::tolower, where they are undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_nocase(text.substr(0, prefix.size()), prefix);
}

// The methods a browser's fetch refuses to send (already in upper case).
bool is_forbidden_method(std::string_view method) {
  return method == "CONNECT" || method == "TRACE" || method == "TRACK";
}

// The request headers a browser's fetch keeps for itself: they frame the message, name the peer
// or speak for the browser, so a page that set them could split or redirect the request.
bool is_forbidden_header(std::string_view name, std::string_view value) {
  static constexpr std::string_view kNames[] = {
      "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers",
      "Access-Control-Request-Method", "Connection", "Content-Length", "Cookie", "Cookie2", "Date",
      "DNT", "Expect", "Host", "Keep-Alive", "Origin", "Referer", "Set-Cookie", "TE", "Trailer",
      "Transfer-Encoding", "Upgrade", "Via"};
  for (const auto forbidden : kNames)
    if (equals_ascii_nocase(name, forbidden)) return true;
  if (starts_with_ascii_nocase(name, "Proxy-") || starts_with_ascii_nocase(name, "Sec-")) return true;
  // A method override may not name a method that is itself forbidden.
  if (equals_ascii_nocase(name, "X-HTTP-Method") || equals_ascii_nocase(name, "X-HTTP-Method-Override") ||
      equals_ascii_nocase(name, "X-Method-Override")) {
    // Walks the comma-separated list: "PUT, trace" gives "PUT" and then "trace", which matches
    // TRACE in either case.
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      for (const auto method : {"CONNECT", "TRACE", "TRACK"})
        if (equals_ascii_nocase(item, method)) return true;
    }
  }
  return false;
}

// The header pairs of the request; a pair that is not two texts is left out. A header that
// could end its line early (CR, LF; NUL would cut it) or that fetch forbids fails the request.
Result<Headers> read_headers(const BridgeRequest& r) {
  Headers headers;
  const Json* given = find_arg(r, "headers");
  if (!given || !given->is_array()) return headers;
  for (const auto& h : *given) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string()) continue;
    auto name = h[0].get<std::string>();
    auto value = h[1].get<std::string>();
    if (!is_http_token(name)) return fail("invalid header name");
    // The length 3 is spelled out because the literal contains a NUL, at which the view would
    // otherwise end.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return fail(fmt::format("invalid header {}: CR, LF or NUL", name));
    if (is_forbidden_header(name, value)) return fail(fmt::format("forbidden header {}", name));
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

std::string decoded_body(const BridgeRequest& r) {
  const auto encoded = optional_string(r, "bodyBase64");
  if (!encoded) return {};
  gsize len = 0;
  guchar* decoded = g_base64_decode(encoded->c_str(), &len);
  // Built with the decoded length, so bytes after a NUL are kept.
  std::string body(reinterpret_cast<char*>(decoded), len);
  g_free(decoded);
  return body;
}

// The request the page asked for once its URL is on the allow list.
Result<FetchRequest> read_fetch_request(const UrlCheck& check, const BridgeRequest& r) {
  FetchRequest request;
  const Json* url = find_arg(r, "url");
  if (!url || !url->is_string()) return fail(missing_key_text(r, "url"));
  request.url = url->get<std::string>();
  if (check) {
    TRY(check(request.url));
  } else {
    // With no check function set, every URL is refused.
    return fail(std::string(config::kHttpUrlRefusalPrefix) + request.url);
  }
  request.method = optional_string(r, "method").value_or("GET");
  if (!is_http_token(request.method)) return fail("invalid HTTP method: not a token");
  // Upper case comes before the forbidden test, which compares exactly: "trace" becomes "TRACE"
  // and is refused, "patch" goes out as "PATCH".
  for (char& c : request.method) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (is_forbidden_method(request.method)) return fail(fmt::format("forbidden HTTP method {}", request.method));
  request.headers = TRY(read_headers(r));
  request.body = decoded_body(r);
  return request;
}

void fetch(HttpTable& table, const UrlCheck& check, const BridgeRequest& r, BridgeAnswer answer) {
  auto request = read_fetch_request(check, r);
  if (!request) {
    answer(fail(request.error()));
    return;
  }
  auto call = std::make_shared<HttpCall>();
  // The call is in the table before its task starts and before the page learns the id, so
  // fetch_cancel can find it from the beginning.
  const std::uint64_t rid = table.add(call);
  runtime::task_pool().spawn([call, request = std::move(*request)] { perform(call, request); });
  answer(BridgeValue::of(OrderedJson(rid)));
}

// Waits (on a worker) for the request named by "rid" and hands it to `then`.
void when_finished(HttpTable& table, const BridgeRequest& r, BridgeAnswer answer,
                   std::function<void(HttpCall&, BridgeAnswer)> then) {
  // The lookup happens on the calling thread; from then on the task holds the call itself, and a
  // later erase does not disturb the wait.
  auto call = table.find(r);
  if (!call) {
    const Json* rid = find_arg(r, "rid");
    answer(fail(std::string(kUnknownRequestText) + (rid ? rid->dump() : "")));
    return;
  }
  runtime::task_pool().spawn([call, answer = std::move(answer), then = std::move(then)]() mutable {
    wait_for(call);
    if (call->error) {
      answer(fail(*call->error));
      return;
    }
    then(*call, std::move(answer));
  });
}

void fetch_send(HttpTable& table, const BridgeRequest& r, BridgeAnswer answer) {
  const Json* given = find_arg(r, "rid");
  // Copied, because the lambda runs after this function has returned and r may be gone.
  const Json rid = given ? *given : Json();
  when_finished(table, r, std::move(answer), [rid](HttpCall& call, BridgeAnswer done) {
    OrderedJson j;
    j["status"] = call.status;
    j["statusText"] = "";
    j["url"] = call.effective_url;
    OrderedJson headers = OrderedJson::array();
    for (const auto& [n, v] : call.headers) headers.push_back(OrderedJson::array({n, v}));
    j["headers"] = headers;
    // Json and OrderedJson are different types, so the id passes from one to the other as text.
    j["rid"] = OrderedJson::parse(rid.dump());
    done(BridgeValue::of(j));
  });
}

void fetch_read_body(const std::shared_ptr<HttpTable>& table, const BridgeRequest& r,
                     BridgeAnswer answer) {
  when_finished(*table, r, std::move(answer), [table, r](HttpCall& call, BridgeAnswer done) {
    // Erased before the answer goes out, so a request that follows with the same rid is told it is
    // unknown. The body is moved out, not copied.
    table->erase(r);
    done(BridgeValue::binary(std::move(call.body)));
  });
}

void fetch_cancel(HttpTable& table, const BridgeRequest& r, BridgeAnswer answer) {
  // Just sets the flag; the call stays in the table, and its waiters get the canceled text once
  // curl has aborted. An unknown or already finished request is left as it is and also answers
  // null.
  if (auto call = table.find(r)) call->canceled = true;
  answer(BridgeValue::null());
}

}  // namespace

// Returns at once; running transfers end at their next progress callback.
void stop_http_requests() { g_http_stopped = true; }

void register_http_extension(BridgeRouter& router, UrlCheck check) {
  // Comes before the routes are added, so no transfer can start ahead of curl's global set-up.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto table = std::make_shared<HttpTable>();
  router.add("plugin:http|fetch", [table, check](const BridgeRequest& r, BridgeAnswer answer) {
    fetch(*table, check, r, std::move(answer));
  });
  router.add("plugin:http|fetch_send", [table](const BridgeRequest& r, BridgeAnswer answer) {
    fetch_send(*table, r, std::move(answer));
  });
  router.add("plugin:http|fetch_read_body", std::bind_front(fetch_read_body, table));
  const ExtensionHandler cancel = [table](const BridgeRequest& r, BridgeAnswer answer) {
    fetch_cancel(*table, r, std::move(answer));
  };
  router.add("plugin:http|fetch_cancel", cancel);
  router.add("plugin:http|fetch_cancel_body", cancel);
}

}  // namespace dravnel::app::shell
