#pragma once
// Which shell-extension commands ("plugin:<extension>|<command>") the web interface may call,
// from which windows, and with which path and URL arguments. The application's own commands
// (no "plugin:" prefix) are not governed here: they go straight to the dispatcher.
//
// A call is decided in this order: the key must be listed; the calling window's label must match
// a window pattern of one of its entries; the call must come from the application's own pages;
// then the extension checks each path or URL argument with the check_* function for it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/path_scope.h"
#include "config/url_scope.h"
#include "utils/result.h"

namespace dravnel::config {

// "Command <key> not allowed by ACL": unlisted command, window or origin not admitted.
inline constexpr std::string_view kAclRefusalPrefix = "Command ";
inline constexpr std::string_view kAclRefusalSuffix = " not allowed by ACL";
// "<prefix><argument as given>"
inline constexpr std::string_view kHttpUrlRefusalPrefix =
    "url not allowed on the configured scope: ";
inline constexpr std::string_view kForbiddenPathPrefix = "forbidden path: ";
inline constexpr std::string_view kOpenPathRefusalPrefix = "Not allowed to open path ";
inline constexpr std::string_view kOpenUrlRefusalPrefix = "Not allowed to open url ";

inline constexpr std::string_view kExtensionCommandPrefix = "plugin:";
inline constexpr std::string_view kMainWindowLabel = "main";

// One allowed or denied scope value: a path pattern (see path_scope.h), a whole-string URL glob,
// or a row of the HTTP allow list.
struct ScopeValue {
  enum class Kind { kPath, kUrl, kHttp };
  Kind kind = Kind::kPath;
  std::string pattern;  // kPath, kUrl
  HttpAllowRule http;   // kHttp (views of static data)
};

struct ScopeRecord {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct CommandEntry {
  std::vector<std::string> windows;  // window-label patterns: "*" or a label
  bool local_origin_only = true;
  std::optional<std::size_t> scope;  // index into the table's scope records
};

// The scope records that apply to a command's arguments: its own and its extension's.
struct ScopeView {
  const ScopeRecord* command = nullptr;
  const ScopeRecord* extension = nullptr;
};

class CapabilityTables {
 public:
  // The application's tables, with the deployment's HTTP allow list and asset-protocol scope.
  static CapabilityTables create(std::span<const HttpAllowRule> http_allow_list,
                                 std::span<const std::string> asset_allow,
                                 std::span<const std::string> asset_deny);

  // True for "plugin:..." keys, the only ones these tables decide.
  static bool is_extension_command(std::string_view key);

  // Ok for an application command (not governed here) and for a listed extension command called
  // from an admitted window by the application's own pages; otherwise the ACL refusal.
  Status is_allowed(std::string_view key, std::string_view window_label,
                    bool origin_is_local) const;

  ScopeView scope_of(std::string_view key) const;
  // The entries of a listed key, or null.
  const std::vector<CommandEntry>* entries(std::string_view key) const;
  // Every listed key, in byte order.
  std::vector<std::string_view> command_keys() const;

  // Argument checks. Path checks answer the resolved path, which is the one to open.
  // "forbidden path: <path>" for a path outside the scope of `key` (an "fs" command).
  Result<std::filesystem::path> check_fs_path(
      std::string_view key, std::string_view path,
      const PathVariables& vars = PathVariables::from_environment()) const;
  // "Not allowed to open path <path>" outside "$APPDATA/**" and "$HOME/**".
  Result<std::filesystem::path> check_open_path(
      std::string_view path, const PathVariables& vars = PathVariables::from_environment()) const;
  // "Not allowed to open url <url>" unless mailto:, tel:, http:// or https://.
  Status check_open_url(std::string_view url) const;
  // "url not allowed on the configured scope: <url>" outside the HTTP allow list.
  Status check_http_url(std::string_view url) const;
  // "forbidden path: <path>" outside the asset-protocol scope.
  Result<std::filesystem::path> check_asset_path(
      std::string_view path, const PathVariables& vars = PathVariables::from_environment()) const;

 private:
  struct KeyEntries {
    std::string key;
    std::vector<CommandEntry> entries;
  };
  struct ExtensionScope {
    std::string extension;
    std::size_t scope = 0;
  };

  Result<std::filesystem::path> check_path(std::string_view key, std::string_view path,
                                           const PathVariables& vars,
                                           std::string_view refusal_prefix) const;

  std::vector<KeyEntries> keys_;  // sorted by key
  std::vector<ScopeRecord> scopes_;
  std::vector<ExtensionScope> extension_scopes_;
  ScopeRecord asset_scope_;
};

std::string acl_refusal(std::string_view key);

}  // namespace dravnel::config
