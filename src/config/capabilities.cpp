/*
 * Decides which extension commands a window may call and which paths and URLs those commands may
 * touch. create() expands the constant lists below into sorted keys and scope records. A call is
 * first judged by is_allowed, by key, window label and origin; the check functions then judge its
 * argument against the scope records, where a deny match outweighs an allow match. The two
 * judgements are separate: the argument checks do not ask whether the command itself is allowed.
 */
#include "config/capabilities.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "config/wildcard.h"

namespace dravnel::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnyWindow = "*";

// Scope records shared by the listed commands.
enum ScopeId : std::size_t { kFsAnyPath, kOpenPathScope, kHttpScope, kOpenerUrls, kScopeCount };

// One extension's commands with the window pattern they share. create() makes one key from each
// command, so a command left out of kGroups is refused.
struct Group {
  std::string_view extension;
  std::initializer_list<std::string_view> commands;
  std::string_view window;
};

// The extension commands the web interface may call. Every entry is for the application's own
// pages only.
const std::initializer_list<Group> kGroups = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "shell_version"},
     kAnyWindow},
    {"autostart", {"disable", "enable", "is_enabled"}, kMainWindowLabel},
    {"clipboard", {"read_image"}, kMainWindowLabel},
    {"dialog", {"open"}, kAnyWindow},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, kAnyWindow},
    {"fs", {"read_file", "read_text_file", "stat", "unwatch", "watch"}, kAnyWindow},
    {"global-shortcut", {"is_registered", "register", "unregister"}, kMainWindowLabel},
    {"hotswap",
     {"hotswap_activate", "hotswap_apply", "hotswap_check", "hotswap_configure",
      "hotswap_current_version", "hotswap_download", "hotswap_get_config", "hotswap_notify_ready",
      "hotswap_rollback"},
     kAnyWindow},
    {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"},
     kAnyWindow},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, kAnyWindow},
    {"log", {"log"}, kAnyWindow},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     kAnyWindow},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, kAnyWindow},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     kAnyWindow},
    {"process", {"exit", "restart"}, kAnyWindow},
    {"resources", {"close"}, kAnyWindow},
    {"sentry", {"breadcrumb", "envelope"}, kAnyWindow},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"},
     kAnyWindow},
    {"updater", {"check", "download", "download_and_install", "install"}, kAnyWindow},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
     kAnyWindow},
    {"window",
     {"available_monitors", "center", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "scale_factor", "set_focus", "set_fullscreen", "set_min_size", "set_resizable", "set_size",
      "show", "start_dragging", "theme", "title", "unmaximize", "unminimize"},
     kAnyWindow},
};

// Ties one full command key to its scope record. The key must be spelled just as create() builds
// it, since an entry that equals no key has no effect and raises no error.
struct ScopedKey {
  std::string_view key;
  ScopeId scope;
};

// Commands missing here get no record of their own: "plugin:fs|unwatch" takes no scope, and
// "plugin:opener|open_url" relies on the record that create() attaches to the whole opener
// extension.
const std::initializer_list<ScopedKey> kScopedKeys = {
    {"plugin:fs|read_file", kFsAnyPath},         {"plugin:fs|read_text_file", kFsAnyPath},
    {"plugin:fs|stat", kFsAnyPath},              {"plugin:fs|watch", kFsAnyPath},
    {"plugin:opener|open_path", kOpenPathScope}, {"plugin:http|fetch", kHttpScope},
    {"plugin:http|fetch_cancel", kHttpScope},    {"plugin:http|fetch_send", kHttpScope},
    {"plugin:http|fetch_read_body", kHttpScope}, {"plugin:http|fetch_cancel_body", kHttpScope},
};

// These two keys carry a second, identical entry.
const std::initializer_list<std::string_view> kDoubledKeys = {"plugin:window|is_fullscreen",
                                                              "plugin:window|is_maximized"};

ScopeValue path_value(std::string_view pattern) {
  return ScopeValue{ScopeValue::Kind::kPath, std::string(pattern), {}};
}
ScopeValue url_value(std::string_view pattern) {
  return ScopeValue{ScopeValue::Kind::kUrl, std::string(pattern), {}};
}

std::string refusal(std::string_view prefix, std::string_view argument) {
  std::string text(prefix);
  text.append(argument);
  return text;
}

// Values of another kind are passed over, so a record of URL patterns never matches a path. An
// empty list matches nothing.
bool path_listed(const std::vector<ScopeValue>& values, const fs::path& path,
                 const PathVariables& vars) {
  return std::any_of(values.begin(), values.end(), [&](const ScopeValue& v) {
    return v.kind == ScopeValue::Kind::kPath && path_pattern_matches(v.pattern, path, vars);
  });
}

// A path needs an allow match in some record and no deny match in any. The loop goes on after an
// allow match because a later record may still deny the path. With no records, or only null ones,
// the answer is false.
bool path_in_scope(std::initializer_list<const ScopeRecord*> records, const fs::path& path,
                   const PathVariables& vars) {
  bool allowed = false;
  for (const ScopeRecord* record : records) {
    // Null means that the command or its extension has no scope, as scope_of reports it.
    if (record == nullptr) continue;
    if (path_listed(record->deny, path, vars)) return false;
    allowed = allowed || path_listed(record->allow, path, vars);
  }
  return allowed;
}

// Schemes are case-insensitive; the rest of a URL is compared as written.
std::string with_lower_scheme(std::string_view url) {
  std::string out(url);
  std::size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    // tolower is undefined for negative values other than EOF, and a plain char can be negative,
    // hence the cast to unsigned char.
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

}  // namespace

std::string acl_refusal(std::string_view key) {
  std::string text(kAclRefusalPrefix);
  text.append(key);
  text.append(kAclRefusalSuffix);
  return text;
}

CapabilityTables CapabilityTables::create(std::span<const HttpAllowRule> http_allow_list,
                                          std::span<const std::string> asset_allow,
                                          std::span<const std::string> asset_deny) {
  CapabilityTables tables;
  // The records are reached by ScopeId, so all the slots must exist before the first one is
  // filled.
  tables.scopes_.resize(kScopeCount);
  tables.scopes_[kFsAnyPath].allow = {path_value("**")};
  tables.scopes_[kOpenPathScope].allow = {path_value("$APPDATA/**"), path_value("$HOME/**")};
  // With no rules the allow list stays empty, and check_http_url then refuses every URL.
  for (const auto& rule : http_allow_list) {
    tables.scopes_[kHttpScope].allow.push_back(ScopeValue{ScopeValue::Kind::kHttp, {}, rule});
  }
  tables.scopes_[kOpenerUrls].allow = {url_value("mailto:*"), url_value("tel:*"),
                                       url_value("http://*"), url_value("https://*")};
  // Attached to the extension, this record is returned for any opener key, open_path included. It
  // does no harm to path checks, since path_listed passes over URL values.
  tables.extension_scopes_.push_back({"opener", kOpenerUrls});

  for (const auto& pattern : asset_allow) tables.asset_scope_.allow.push_back(path_value(pattern));
  for (const auto& pattern : asset_deny) tables.asset_scope_.deny.push_back(path_value(pattern));

  for (const Group& group : kGroups) {
    for (std::string_view command : group.commands) {
      // "fs" and "stat" give "plugin:fs|stat", the form used in kScopedKeys and kDoubledKeys.
      std::string key = std::string(kExtensionCommandPrefix) + std::string(group.extension) + "|" +
                        std::string(command);
      // Entries start out limited to local origins and without a scope; the loop below sets the
      // scope when the key is listed.
      CommandEntry entry{{std::string(group.window)}, true, std::nullopt};
      for (const auto& scoped : kScopedKeys) {
        if (scoped.key == key) entry.scope = scoped.scope;
      }
      // The second entry for a doubled key goes into the same item, so keys_ holds that key once.
      KeyEntries item{key, {entry}};
      if (std::find(kDoubledKeys.begin(), kDoubledKeys.end(), key) != kDoubledKeys.end()) {
        item.entries.push_back(entry);
      }
      tables.keys_.push_back(std::move(item));
    }
  }
  // entries() searches by halving and needs this order; a key added after the sort might not be
  // found.
  std::sort(tables.keys_.begin(), tables.keys_.end(),
            [](const KeyEntries& a, const KeyEntries& b) { return a.key < b.key; });
  return tables;
}

bool CapabilityTables::is_extension_command(std::string_view key) {
  return key.starts_with(kExtensionCommandPrefix);
}

// Null means that the key is not listed. The pointer leads into keys_ and must not outlive these
// tables.
const std::vector<CommandEntry>* CapabilityTables::entries(std::string_view key) const {
  auto before = [](const KeyEntries& item, std::string_view k) { return item.key < k; };
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key, before);
  // lower_bound gives the first key not less than the one sought, which for an unlisted key is its
  // neighbour, so equality has to be tested as well.
  if (it == keys_.end() || it->key != key) return nullptr;
  return &it->entries;
}

// The views point into the strings of keys_, in sorted order, and are valid only as long as the
// tables are.
std::vector<std::string_view> CapabilityTables::command_keys() const {
  std::vector<std::string_view> out;
  out.reserve(keys_.size());
  for (const auto& item : keys_) out.push_back(item.key);
  return out;
}

Status CapabilityTables::is_allowed(std::string_view key, std::string_view window_label,
                                    bool origin_is_local) const {
  // Only keys with the extension prefix are governed by the tables; any other key passes here.
  if (!is_extension_command(key)) return ok();
  const auto* listed = entries(key);
  if (listed == nullptr) return fail(acl_refusal(key));
  auto window_matches_pattern = [&](const std::string& pattern) {
    return wildcard_matches(pattern, window_label);
  };
  // One entry must satisfy both conditions by itself; a window match in one entry does not combine
  // with an origin match in another. As create() marks its entries local only, a page from another
  // origin is refused whatever its window.
  bool admitted = std::any_of(listed->begin(), listed->end(), [&](const CommandEntry& entry) {
    bool window_matches =
        std::any_of(entry.windows.begin(), entry.windows.end(), window_matches_pattern);
    return window_matches && (origin_is_local || !entry.local_origin_only);
  });
  if (!admitted) return fail(acl_refusal(key));
  return ok();
}

// Collects the command's own record and that of its extension, either of which may be null. It
// grants nothing: an unlisted key that names the opener extension still gets the extension record.
ScopeView CapabilityTables::scope_of(std::string_view key) const {
  ScopeView view;
  if (const auto* listed = entries(key); listed != nullptr) {
    for (const auto& entry : *listed) {
      // When several entries carry a scope the last one wins; the entries create() makes for a
      // doubled key are identical, so the choice does not matter there.
      if (entry.scope) view.command = &scopes_[*entry.scope];
    }
  }
  if (is_extension_command(key)) {
    std::string_view rest = key.substr(kExtensionCommandPrefix.size());
    // For "plugin:opener|open_url" the rest is "opener|open_url" and the extension "opener".
    // Without a "|" the whole rest is taken as the name.
    std::string_view extension = rest.substr(0, rest.find('|'));
    for (const auto& ext : extension_scopes_) {
      if (ext.extension == extension) view.extension = &scopes_[ext.scope];
    }
  }
  return view;
}

Result<fs::path> CapabilityTables::check_path(std::string_view key, std::string_view path,
                                              const PathVariables& vars,
                                              std::string_view refusal_prefix) const {
  auto resolved = resolve_scope_path(path);
  ScopeView view = scope_of(key);
  // The test of resolved must stay first, as the next operand dereferences it. A path that cannot
  // be resolved and one outside the scope get the same refusal, which quotes the path as the
  // caller wrote it.
  if (!resolved || !path_in_scope({view.command, view.extension}, *resolved, vars)) {
    return fail(refusal(refusal_prefix, path));
  }
  // This is the path the patterns were matched against, so callers that use it work on what was
  // checked, not on the text they passed in.
  return resolved;
}

Result<fs::path> CapabilityTables::check_fs_path(std::string_view key, std::string_view path,
                                                 const PathVariables& vars) const {
  return check_path(key, path, vars, kForbiddenPathPrefix);
}

Result<fs::path> CapabilityTables::check_open_path(std::string_view path,
                                                   const PathVariables& vars) const {
  return check_path("plugin:opener|open_path", path, vars, kOpenPathRefusalPrefix);
}

// Uses the asset scope alone, with no command key, so the records for fs and opener play no part.
Result<fs::path> CapabilityTables::check_asset_path(std::string_view path,
                                                    const PathVariables& vars) const {
  auto resolved = resolve_scope_path(path);
  if (!resolved || !path_in_scope({&asset_scope_}, *resolved, vars)) {
    return fail(refusal(kForbiddenPathPrefix, path));
  }
  return resolved;
}

Status CapabilityTables::check_open_url(std::string_view url) const {
  // The patterns are written with lower-case schemes: "TEL:123" is matched as "tel:123" against
  // "tel:*". Refusals still quote the URL as it was given.
  std::string text = with_lower_scheme(url);
  // g_uri_is_valid reads a C string and stops at the first NUL, so a text holding one must fail
  // before that call, or only its front part would be judged. Spaces, control characters and DEL
  // fail here too.
  bool valid = text.find('\0') == std::string::npos &&
               std::none_of(text.begin(), text.end(),
                            [](unsigned char c) { return c <= 0x20 || c == 0x7f; }) &&
               g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  ScopeView view = scope_of("plugin:opener|open_url");
  auto listed = [&](const std::vector<ScopeValue>& values) {
    return std::any_of(values.begin(), values.end(), [&](const ScopeValue& v) {
      return v.kind == ScopeValue::Kind::kUrl && wildcard_matches(v.pattern, text);
    });
  };
  bool allowed = false;
  for (const ScopeRecord* record : {view.command, view.extension}) {
    if (record == nullptr) continue;
    if (listed(record->deny)) return fail(refusal(kOpenUrlRefusalPrefix, url));
    allowed = allowed || listed(record->allow);
  }
  // Validity is weighed only here, but the refusal text is the same for an invalid, a denied and
  // an unlisted URL.
  if (!valid || !allowed) return fail(refusal(kOpenUrlRefusalPrefix, url));
  return ok();
}

Status CapabilityTables::check_http_url(std::string_view url) const {
  auto parts = parse_http_url(url);
  const ScopeRecord& scope = scopes_[kHttpScope];
  // Dereferences parts, so it may be called only once parts is known to hold a value.
  auto listed = [&](const std::vector<ScopeValue>& values) {
    return std::any_of(values.begin(), values.end(), [&](const ScopeValue& v) {
      return v.kind == ScopeValue::Kind::kHttp && http_rule_matches(v.http, *parts);
    });
  };
  // The order matters: an unparsable URL stops at the first test, before listed() runs. A deny
  // match then refuses even an allowed URL, and a URL that matches no rule is refused as well.
  if (!parts || listed(scope.deny) || !listed(scope.allow)) {
    return fail(refusal(kHttpUrlRefusalPrefix, url));
  }
  return ok();
}

}  // namespace dravnel::config
