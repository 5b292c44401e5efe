#pragma once
// The application's own origin and the rules for leaving it.
#include <string_view>

#include "utils/result.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kAppOrigin = "app://localhost";

// "app://localhost" followed by nothing, "/", "?" or "#": the application's own pages. A look-alike
// such as "app://localhost.evil" or "app://localhostx/" is not.
bool is_app_origin(std::string_view uri);

// Documents that carry no remote content of their own (about:blank, about:srcdoc, data:, blob:).
bool is_inert_document(std::string_view uri);

// Links the page may hand to the desktop's browser: http, https, mailto and tel. Anything else
// (file:, javascript:, custom schemes) is refused with "Not allowed to open url <url>".
Status check_external_url(std::string_view uri);

}  // namespace dravnel::app::shell
