#pragma once
// "plugin:http|*": the page's HTTP client to the maker's service, with libcurl. A request is
// started by fetch {method, url, headers: [[name, value]...], bodyBase64?} which answers its id;
// fetch_send {rid} answers {status, statusText, url, headers} once the response has arrived;
// fetch_read_body {rid} answers the body bytes; fetch_cancel / fetch_cancel_body {rid} abort it.
// Every URL is checked against the allow list first, redirects are not followed (a redirect could
// leave the list), and only http and https are spoken.
#include <string_view>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/scopes.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kUnknownRequestText = "unknown request id: ";
inline constexpr std::string_view kRequestCanceledText = "Request canceled";

void register_http_extension(BridgeRouter& router, UrlCheck check);
// Aborts every request in flight and every later one (at exit, so no worker waits on the network
// while the process ends).
void stop_http_requests();

}  // namespace dravnel::app::shell
