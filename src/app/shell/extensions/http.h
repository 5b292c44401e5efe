#pragma once
// "plugin:http|*": the page's HTTP client to the maker's service, with libcurl. A request is
// started by fetch {method, url, headers: [[name, value]...], bodyBase64?} which answers its id;
// fetch_send {rid} answers {status, statusText, url, headers} once the response has arrived;
// fetch_read_body {rid} answers the body bytes; fetch_cancel / fetch_cancel_body {rid} abort it.
// Every URL is checked against the allow list first, redirects are not followed (a redirect could
// leave the list), and only http and https are spoken.
//
// "plugin:fs|watch" {path, options?: {recursive}} answers a watch id and emits
// "fs://watch/<id>" {kind, paths} for each change; "plugin:fs|unwatch" {rid} ends it.
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/bridge_router.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

using UrlCheck = std::function<Status(std::string_view url)>;
using FsPathCheck =
    std::function<Result<std::filesystem::path>(std::string_view key, std::string_view path)>;

inline constexpr std::string_view kUnknownRequestText = "unknown request id: ";
inline constexpr std::string_view kRequestCanceledText = "Request canceled";

void register_http_extension(BridgeRouter& router, UrlCheck check);
// Aborts every request in flight and every later one (at exit, so no worker waits on the network
// while the process ends).
void stop_http_requests();
void register_fs_watch(BridgeRouter& router, std::shared_ptr<platform::EventSink> events,
                       FsPathCheck check);

}  // namespace dravnel::app::shell
