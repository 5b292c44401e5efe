#pragma once
// The HTTP GET that update checks and bundle downloads share (libcurl). Redirects are not
// followed; with `https_only` no other protocol is spoken. Header names must be tokens and values
// must hold no CR, LF or NUL, so nothing set at run time can add lines to a request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hotswap/error.h"

namespace dravnel::hotswap {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, all of them
  std::chrono::milliseconds timeout{15'000};                  // the whole request
  bool https_only = true;
};

struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // as announced
};

// Called once, before the first body byte is handed over (or at the end when there is no body);
// a failure stops the transfer and becomes the result.
using HeadHandler = std::function<HsStatus(const ResponseHead&)>;
// Each received piece of the body; a failure stops the transfer and becomes the result.
using ChunkHandler = std::function<HsStatus(std::string_view)>;

// Network errors carry the client's description ("Timeout was reached", "Couldn't connect to
// server", "invalid header name: …").
HsStatus http_get(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

// Header names are RFC 9110 tokens; values hold no CR, LF or NUL.
HsStatus check_header(std::string_view name, std::string_view value);

}  // namespace dravnel::hotswap
