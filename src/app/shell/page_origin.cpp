/*
 * Classifies a URI by plain string tests, without a full parser: by its scheme through
 * lower_scheme, or by an exact origin prefix.
 */
#include "app/shell/page_origin.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace dravnel::app::shell {
namespace {

std::string lower_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  // Empty means no usable scheme, which matches none of the schemes compared below.
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return scheme;
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const auto rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_inert_document(std::string_view uri) {
  const auto scheme = lower_scheme(uri);
  return uri == "about:blank" || uri == "about:srcdoc" || scheme == "data" || scheme == "blob";
}

Status check_external_url(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kAllowed = {"http", "https", "mailto", "tel"};
  const auto scheme = lower_scheme(uri);
  // There must be something after the colon: "tel:" has 4 characters and is refused, "tel:1" has 5
  // and passes. A URI without a colon has an empty scheme and is refused by the list.
  const bool has_target = uri.size() > scheme.size() + 1;
  if (has_target && std::ranges::find(kAllowed, scheme) != kAllowed.end()) return ok();
  return fail("Not allowed to open url " + std::string(uri));
}

}  // namespace dravnel::app::shell
