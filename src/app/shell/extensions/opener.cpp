/*
 * Hands URLs and files from the page to the desktop through the platform opener. Each handler
 * reads its argument, has it checked, and only then calls the opener; a failure at any step
 * becomes the answer. The three handlers share one constant set of dependencies, built at
 * registration.
 */
#include "app/shell/extensions/opener.h"

#include <system_error>

#include <fmt/format.h>

#include "app/shell/extensions/handler.h"
#include "config/capabilities.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::app::shell {
namespace fs = std::filesystem;
namespace {

struct OpenerDeps {
  std::shared_ptr<platform::Opener> opener;
  UrlCheck open_url;
  PathCheck open_path;
};

BridgeResult open_url(const OpenerDeps& d, const BridgeRequest& r) {
  const std::string url = TRY(string_arg(r, "url"));
  TRY(d.open_url(url));
  TRY(d.opener->open_url(url));
  return BridgeValue::null();
}

// Opens the path the scope check returns, not the raw text of the page, so what was checked is
// what is opened. A missing "with" is passed on as empty text.
BridgeResult open_path(const OpenerDeps& d, const BridgeRequest& r) {
  const std::string raw = TRY(string_arg(r, "path"));
  const fs::path path = TRY(d.open_path(raw));
  TRY(d.opener->open_path(path, optional_string(r, "with").value_or("")));
  return BridgeValue::null();
}

// Only an absolute path that exists; the file manager shows it, nothing is opened.
BridgeResult reveal_item_in_dir(const OpenerDeps& d, const BridgeRequest& r) {
  const std::string raw = TRY(string_arg(r, "path"));
  auto clean = path_text(raw);
  // A NUL would end the path early in C calls, so such text is refused; a relative path like
  // "notes/a.txt" is refused too.
  if (!clean || raw.find('\0') != std::string::npos || !fs::path(*clean).is_absolute())
    return fail(std::string(config::kOpenPathRefusalPrefix) + raw);
  std::error_code ec;
  // Looks at the link itself, so a dangling symlink can still be revealed. With the error code
  // given, a failed lookup counts as not existing instead of throwing.
  if (!fs::exists(fs::symlink_status(*clean, ec)))
    return fail(fmt::format("failed to reveal {}: {}", *clean, os_error_text(ENOENT)));
  TRY(d.opener->reveal(*clean));
  return BridgeValue::null();
}

}  // namespace

void register_opener_extension(BridgeRouter& router, std::shared_ptr<platform::Opener> opener,
                               const ScopeChecks& scopes) {
  auto d = std::make_shared<const OpenerDeps>(
      OpenerDeps{std::move(opener), scopes.open_url, scopes.open_path});
  // Every handler holds its own reference to the dependencies, which therefore live as long as the
  // registered commands.
  const auto with_deps = [d](BridgeResult (*handler)(const OpenerDeps&, const BridgeRequest&)) {
    return blocking([d, handler](const BridgeRequest& r) { return handler(*d, r); });
  };
  router.add("plugin:opener|open_url", with_deps(open_url));
  router.add("plugin:opener|open_path", with_deps(open_path));
  router.add("plugin:opener|reveal_item_in_dir", with_deps(reveal_item_in_dir));
}

}  // namespace dravnel::app::shell
