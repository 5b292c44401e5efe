#pragma once
// The capability tables' decisions as the extensions use them: whether a command may run at all,
// and the scope checks of paths and URLs. The tables have already admitted a call when its
// handler runs; the scope checks then decide about its arguments.
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/shell/bridge_router.h"
#include "config/app_context.h"
#include "utils/result.h"

namespace dravnel::app::shell {

// The path to use, or the refusal text.
using FsPathCheck =
    std::function<Result<std::filesystem::path>(std::string_view key, std::string_view path)>;
using PathCheck = std::function<Result<std::filesystem::path>(std::string_view path)>;
using UrlCheck = std::function<Status(std::string_view url)>;

struct ScopeChecks {
  FsPathCheck fs_path;  // "forbidden path: <path>" (per fs command key)
  PathCheck open_path;  // "Not allowed to open path <path>"
  UrlCheck open_url;    // "Not allowed to open url <url>"
  UrlCheck http_url;    // "url not allowed on the configured scope: <url>"
};

// The checks and the access decision backed by the context's capability tables. Without tables
// everything is refused.
ScopeChecks make_scope_checks(const config::AppContext& context);
AccessCheck make_access_check(const config::AppContext& context);

}  // namespace dravnel::app::shell
