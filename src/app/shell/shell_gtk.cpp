// The GTK application: single instance, the "main" window with its web view, the app:// scheme,
// the command bridge, the event drain, tray, menu, setup and exit.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/shell.h"
#include "app/startup.h"
#include "app/shell/asset_protocol.h"
#include "app/shell/bridge_router.h"
#include "app/shell/desktop_extensions_gtk.h"
#include "app/shell/chrome_mode.h"
#include "app/shell/desktop_menus.h"
#include "app/shell/extensions.h"
#include "app/shell/http_extension.h"
#include "app/shell/legacy_migration.h"
#include "app/shell/page_origin.h"
#include "app/shell/run_events.h"
#include "app/shell/window_extension_gtk.h"
#include "config/asset_provider.h"
#include "platform/linux/gio_opener.h"
#include "platform/linux/tray_indicator.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace dravnel::app {
namespace {

// GTK signal callbacks from non-capturing lambdas (a macro would split the lambda's commas).
template <class F>
GCallback to_callback(F fn) {
  return reinterpret_cast<GCallback>(fn);
}

using namespace shell;
constexpr std::string_view kLogTarget = "dravnel::app::shell";
constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::string_view kBridgeHandlerName = "dravnel";
constexpr std::string_view kBytesMarker = "__dravnelBytes";
constexpr std::string_view kBytesPath = "__bytes";
inline constexpr std::string_view kRefusedOutsideMainFrame =
    "Command bridge refused a request from outside the application's main frame";

// Runs `fn` on the main loop's thread (at once when already there).
void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string random_key() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out.push_back(kHex[rd() % 16]);
  return out;
}

// The script given to the application's own top frame before its first script runs: it binds the
// per-process key into that frame's handler, so a request made from any other frame (which has
// its own, unwrapped handler) arrives without the key and is refused. A binary result cannot
// cross as the reply (the reply is copied into the page's process as JSON-like data), so the
// reply names it and the wrapper fetches the raw bytes once from app://localhost/__bytes/<id>:
// the page receives the ArrayBuffer it expects and no byte travels as a number in JSON.
std::string top_frame_script(std::string_view key) {
  // The method is replaced on the handler's prototype: the handler's own script object may be
  // collected and made anew at any time, the prototype lives as long as the frame's realm (and
  // other frames have realms of their own).
  return fmt::format(
      R"JS((function(){{
  if (window !== window.top || location.protocol !== 'app:' || location.host !== 'localhost') return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!h) return;
  var proto = Object.getPrototypeOf(h);
  var post = proto.postMessage;
  var load = window.fetch.bind(window);
  var asBuffer = function(v) {{
    if (!v || typeof v !== 'object' || typeof v.{2} !== 'string') return v;
    return load('/{3}/' + v.{2}).then(function(r) {{
      if (!r.ok) throw new Error('binary result ' + v.{2} + ' is gone');
      return r.arrayBuffer();
    }});
  }};
  Object.defineProperty(proto, 'postMessage', {{
    value: function(m) {{
      return post.call(this, {{cmd: m && m.cmd, args: m && m.args, key: '{1}'}}).then(asBuffer);
    }},
    writable: false, configurable: false, enumerable: false
  }});
}})();)JS",
      kBridgeHandlerName, key, kBytesMarker, kBytesPath);
}

struct Shell;
Shell* g_shell = nullptr;

class GtkWindowHost;

struct Shell : ShellActions {
  ShellInputs inputs;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::shared_ptr<GtkWindowHost> host;
  std::unique_ptr<BridgeRouter> router;
  std::unique_ptr<platform::linux_desktop::IndicatorTray> tray;
  std::shared_ptr<platform::Opener> opener = std::make_shared<platform::linux_desktop::GioOpener>();
  std::unique_ptr<WindowExtension> window_extension;
  std::unique_ptr<DesktopExtensions> desktop_extensions;
  std::string key = random_key();
  // Binary results waiting for the page to fetch them once (main thread only).
  std::map<std::string, std::string> pending_bytes;
  bool automation = false;
  bool setup_done = false;
  bool page_ready = false;
  bool drain_scheduled = false;
  bool quitting = false;
  int exit_code = 0;
  bool restart_requested = false;

  void show_main_window() override;
  void exit_app(int code) override;
  void open_url(std::string_view url) override {
    std::string copy(url);
    auto opener_copy = opener;
    runtime::blocking_pool().spawn([opener_copy, copy] { (void)opener_copy->open_url(copy); });
  }
};

// ---- The window as the back end and the chrome layout see it ---------------------------------

class GtkWindowHost final : public platform::WindowHost, public TitleBar {
 public:
  explicit GtkWindowHost(Shell& shell) : shell_(shell) {}

  void unminimize() override { on_main([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  void show() override { on_main([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
  void focus() override {
    on_main([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
  }
  void hide() override { on_main([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
  bool is_visible() override { return visible_.load(); }
  Status post_chrome_mode(std::string mode) override {
    run_on_main([this, mode = std::move(mode)] {
      if (shell_.window) chrome_.apply_and_log(*this, mode);
    });
    return ok();
  }

  void set_visible_flag(bool v) { visible_ = v; }

  // TitleBar, main thread only.
  std::optional<ButtonFrame> button(TitleButton which) override {
    GtkWidget* b = widget(which);
    if (!b) return std::nullopt;
    int x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(fixed), b, "x", &x, "y", &y, nullptr);
    // A hidden widget measures 0 high; use what it measured while it was shown.
    int& known = heights_[int(which)];
    if (gtk_widget_get_visible(b)) {
      int min_h = 0, nat_h = 0;
      gtk_widget_get_preferred_height(b, &min_h, &nat_h);
      known = nat_h;
    }
    return ButtonFrame{{double(x), double(y)}, double(known)};
  }
  bool has_button_parent() override { return fixed != nullptr; }
  std::optional<double> container_height() override {
    if (!container) return std::nullopt;
    int h = 0;
    gtk_widget_get_size_request(container, nullptr, &h);
    return double(h);
  }
  void set_container_height(double height) override {
    gtk_widget_set_size_request(container, -1, int(height));
  }
  void move_button(TitleButton which, Point origin) override {
    if (GtkWidget* b = widget(which)) gtk_fixed_move(GTK_FIXED(fixed), b, int(origin.x), int(origin.y));
  }
  void set_zoom_visible(bool visible) override {
    if (zoom_button) gtk_widget_set_visible(zoom_button, visible);
  }

  GtkWidget* container = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* close_button = nullptr;
  GtkWidget* minimize_button = nullptr;
  GtkWidget* zoom_button = nullptr;

 private:
  GtkWidget* widget(TitleButton which) const {
    switch (which) {
      case TitleButton::Close: return close_button;
      case TitleButton::Minimize: return minimize_button;
      case TitleButton::Zoom: return zoom_button;
    }
    return nullptr;
  }
  void on_main(void (*op)(GtkWindow*)) {
    run_on_main([this, op] {
      if (shell_.window) op(GTK_WINDOW(shell_.window));
    });
  }
  Shell& shell_;
  int heights_[3] = {0, 0, 0};
  std::atomic<bool> visible_{false};
  ChromeModeController chrome_;
};

void Shell::show_main_window() {
  if (host) platform::show_main_window(*host);
}

void Shell::exit_app(int code) {
  exit_code = code;
  quitting = true;
  run_on_main([this] { g_application_quit(G_APPLICATION(app)); });
}

// ---- app:// ------------------------------------------------------------------------------------

struct AssetAnswer {
  int status = 404;
  std::string body;
  std::string mime = "text/plain";
  bool no_store = false;
  std::string policy;  // Content-Security-Policy of the answer, when it has its own
};

AssetAnswer lookup_asset(const config::AssetProvider& assets, std::string path) {
  if (path.empty() || path == "/") path = "/index.html";
  std::string served = path;
  auto body = assets.get(path);
  if (!body) {
    served = path + ".html";
    body = assets.get(served);
  }
  if (!body) {
    served = (path.ends_with('/') ? path : path + "/") + "index.html";
    body = assets.get(served);
  }
  if (!body) return AssetAnswer{404, "Not Found", "text/plain", true};
  return AssetAnswer{200, std::move(*body), std::string(config::mime_type_for(served)),
                     served == "/index.html"};
}

void finish_asset(WebKitURISchemeRequest* request, AssetAnswer answer) {
  auto* bytes_holder = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_holder->data(), bytes_holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             bytes_holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (answer.no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!answer.policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", answer.policy.c_str());
  else if (g_shell && g_shell->inputs.context.config.csp && answer.mime.starts_with("text/html"))
    soup_message_headers_append(headers, "Content-Security-Policy",
                                g_shell->inputs.context.config.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(request);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  Shell& shell = *g_shell;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  g_object_ref(request);
  if (!our_host || !shell.inputs.context.assets) {
    finish_asset(request, AssetAnswer{404, "Not Found", "text/plain", true});
    return;
  }
  if (const std::string prefix = fmt::format("/{}/", kBytesPath); path.starts_with(prefix)) {
    auto it = shell.pending_bytes.find(path.substr(prefix.size()));
    if (it == shell.pending_bytes.end()) {
      finish_asset(request, AssetAnswer{404, "Not Found", "text/plain", true});
      return;
    }
    AssetAnswer answer{200, std::move(it->second), "application/octet-stream", true};
    shell.pending_bytes.erase(it);
    finish_asset(request, std::move(answer));
    return;
  }
  char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  std::string decoded = unescaped ? unescaped : "";
  g_free(unescaped);
  auto assets = shell.inputs.context.assets;
  // Lookups decompress: keep them off the main thread.
  runtime::blocking_pool().spawn([assets, decoded, request] {
    auto answer = lookup_asset(*assets, decoded);
    run_on_main([request, answer = std::move(answer)]() mutable {
      finish_asset(request, std::move(answer));
    });
  });
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  Shell& shell = *g_shell;
  GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
  const bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  g_object_ref(request);
  char* unescaped = path.size() > 1 ? g_uri_unescape_string(path.c_str() + 1, nullptr) : nullptr;
  std::string file = unescaped ? unescaped : "";
  g_free(unescaped);
  if (!our_host || file.empty()) {
    finish_asset(request, AssetAnswer{404, "Not Found", "text/plain", true});
    return;
  }
  const config::AppContext* context = &shell.inputs.context;
  runtime::blocking_pool().spawn([context, file, request] {
    auto served = serve_asset(*context, file);
    AssetAnswer answer{served.status, std::move(served.body), std::move(served.mime), false,
                       std::string(kAssetDocumentPolicy)};
    run_on_main([request, answer = std::move(answer)]() mutable { finish_asset(request, std::move(answer)); });
  });
}

// ---- Bridge ----------------------------------------------------------------------------------

void reply_on_main(WebKitScriptMessageReply* reply, JSCContext* js, BridgeResult result) {
  run_on_main([reply, js, result = std::move(result)]() mutable {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    } else if (result->bytes) {
      std::string id = random_key();
      g_shell->pending_bytes.insert_or_assign(id, std::move(*result->bytes));
      const std::string marker = fmt::format(R"({{"{}":"{}"}})", kBytesMarker, id);
      JSCValue* value = jsc_value_new_from_json(js, marker.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      JSCValue* value = jsc_value_new_from_json(js, result->json.c_str());
      if (!value) value = jsc_value_new_null(js);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  Shell& shell = *g_shell;
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);

  char* text = jsc_value_to_json(value, 0);
  auto message = parse_json(text ? text : "null");
  g_free(text);

  const char* current = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  const bool on_origin = current && is_app_origin(current);
  const bool keyed = message && message->is_object() && message->contains("key") &&
                     (*message)["key"].is_string() && (*message)["key"] == shell.key;
  if (!on_origin || !keyed) {
    std::string cmd = message && message->is_object() && message->contains("cmd") &&
                              (*message)["cmd"].is_string()
                          ? (*message)["cmd"].get<std::string>()
                          : std::string();
    log::warn(kLogTarget, "[bridge] refused {} from a frame outside the application (page {})",
              cmd, current ? current : "none");
    reply_on_main(reply, js, fail(std::string(kRefusedOutsideMainFrame)));
    return TRUE;
  }
  if (!(*message)["cmd"].is_string()) {
    reply_on_main(reply, js, fail("Command name must be a string"));
    return TRUE;
  }
  BridgeRequest request;
  request.cmd = (*message)["cmd"].get<std::string>();
  if (message->contains("args")) request.args = (*message)["args"];
  request.window_label = std::string(kMainWindowLabel);
  request.origin_is_local = true;
  shell.router->route(std::move(request),
                      [reply, js](BridgeResult result) { reply_on_main(reply, js, std::move(result)); });
  return TRUE;
}

// ---- Events --------------------------------------------------------------------------------

void drain_events() {
  Shell& shell = *g_shell;
  shell.drain_scheduled = false;
  auto batch = shell.inputs.links.events->take_all();
  if (batch.empty() || !shell.view || !shell.page_ready) return;  // no page: dropped
  const std::string script = emit_script(batch);
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// ---- Navigation ------------------------------------------------------------------------------

void open_externally(Shell& shell, const std::string& uri) {
  if (auto allowed = check_external_url(uri); !allowed) {
    log::warn(kLogTarget, "[navigation] not opening {}: {}", uri, allowed.error());
    return;
  }
  shell.open_url(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  Shell& shell = *g_shell;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_origin(target) || is_inert_document(target)) return FALSE;
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
    open_externally(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other loads (frames of embedded pages such as payment or captcha) go ahead; the main frame
  // is held on the application's origin by on_uri_changed.
  return FALSE;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || is_app_origin(uri) || std::string_view(uri) == "about:blank") return;
  log::warn(kLogTarget, "[navigation] the main frame left the application for {}; going back", uri);
  std::string target = uri;
  webkit_web_view_stop_loading(view);
  webkit_web_view_load_uri(view, "app://localhost/index.html");
  open_externally(*g_shell, target);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Shell& shell = *g_shell;
  if (event == WEBKIT_LOAD_STARTED) {
    shell.page_ready = false;
    shell.inputs.links.events->take_all();  // events for the old page are dropped
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    shell.page_ready = uri && is_app_origin(uri);
  }
}

// ---- Window --------------------------------------------------------------------------------

GtkWidget* title_button(const char* icon, const char* css_class, GCallback on_click) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  GtkStyleContext* style = gtk_widget_get_style_context(b);
  gtk_style_context_add_class(style, "titlebutton");
  gtk_style_context_add_class(style, css_class);
  gtk_widget_set_can_focus(b, FALSE);
  g_signal_connect(b, "clicked", on_click, nullptr);
  return b;
}

WebKitWebView* create_web_view(Shell& shell) {
  auto data = paths::app_data_dir();
  auto cache = paths::app_cache_dir();
  const std::string data_dir = data ? (*data / "webview").string() : std::string();
  const std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
  if (data) (void)paths::create_private_dirs(*data / "webview");
  if (cache) (void)paths::create_private_dirs(*cache / "webview");
  WebKitWebsiteDataManager* manager =
      data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                             "base-cache-directory", cache_dir.c_str(), nullptr)
           : webkit_website_data_manager_new_ephemeral();
  shell.context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_web_context_register_uri_scheme(shell.context, "app", on_app_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  webkit_web_context_register_uri_scheme(shell.context, std::string(kAssetScheme).c_str(),
                                         on_asset_scheme, nullptr, nullptr);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.context, TRUE);
    g_signal_connect(shell.context, "automation-started",
                     to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Dravnel");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        to_callback(+[](WebKitAutomationSession*, gpointer) {
                                          return g_shell->view;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  shell.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      shell.content, std::string(kBridgeHandlerName).c_str(), nullptr);
  g_signal_connect(shell.content,
                   fmt::format("script-message-with-reply-received::{}", kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_bridge_message), nullptr);
  const std::string script = top_frame_script(shell.key);
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.content, user_script);
  webkit_user_script_unref(user_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", shell.content,
                                            "is-controlled-by-automation", shell.automation,
                                            nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, shell.automation);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // A page asking to close (window.close) hides the window like the close button.
  g_signal_connect(view, "close", to_callback(+[](WebKitWebView*, gpointer) {
                     if (g_shell->host) handle_close_request(*g_shell->host);
                   }),
                   nullptr);
  return view;
}

void build_title_bar(Shell& shell, GtkWidget* overlay) {
  auto& host = *shell.host;
  host.container = gtk_event_box_new();
  gtk_widget_set_valign(host.container, GTK_ALIGN_START);
  gtk_widget_set_halign(host.container, GTK_ALIGN_START);
  host.fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(host.container), host.fixed);
  host.close_button = title_button("window-close-symbolic", "close", to_callback(+[](GtkButton*, gpointer) {
                                     if (g_shell->host) handle_close_request(*g_shell->host);
                                   }));
  host.minimize_button = title_button("window-minimize-symbolic", "minimize",
                                      to_callback(+[](GtkButton*, gpointer) {
                                        gtk_window_iconify(GTK_WINDOW(g_shell->window));
                                      }));
  host.zoom_button = title_button("window-maximize-symbolic", "maximize",
                                  to_callback(+[](GtkButton*, gpointer) {
                                    GtkWindow* w = GTK_WINDOW(g_shell->window);
                                    if (!gtk_window_get_resizable(w)) return;
                                    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                                    else gtk_window_maximize(w);
                                  }));
  // The layout before any chrome mode: the buttons at the top right, where the desktop's default
  // decoration layout puts them, in a strip of the default header height.
  constexpr int kButtonStep = 34;
  constexpr int kStripHeight = 38;
  int width = 0;
  gtk_window_get_default_size(GTK_WINDOW(shell.window), &width, nullptr);
  const int right = std::max(width - 8, 3 * kButtonStep);
  gtk_fixed_put(GTK_FIXED(host.fixed), host.minimize_button, right - 3 * kButtonStep, 4);
  gtk_fixed_put(GTK_FIXED(host.fixed), host.zoom_button, right - 2 * kButtonStep, 4);
  gtk_fixed_put(GTK_FIXED(host.fixed), host.close_button, right - kButtonStep, 4);
  // Close first in the saved spacing: x(minimize) - x(close) stays the system step.
  gtk_fixed_move(GTK_FIXED(host.fixed), host.close_button, right - 3 * kButtonStep, 4);
  gtk_fixed_move(GTK_FIXED(host.fixed), host.minimize_button, right - 2 * kButtonStep, 4);
  gtk_fixed_move(GTK_FIXED(host.fixed), host.zoom_button, right - kButtonStep, 4);
  gtk_widget_set_size_request(host.container, -1, kStripHeight);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), host.container);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), host.container, FALSE);
}

void apply_geometry(GtkWindow* window, GtkWidget* content, const WindowGeometry& g) {
  set_window_min_size(window, g.min_width, g.min_height);
  gtk_window_set_resizable(window, g.resizable);
  set_window_size(window, content, g.width, g.height);
}

Status build_main_window(Shell& shell, const WindowGeometry& geometry) {
  shell.window = gtk_application_window_new(shell.app);
  if (!shell.window) return fail("failed to create the main window");
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, std::string(kMainWindowTitle).c_str());
  gtk_window_set_role(window, std::string(kMainWindowLabel).c_str());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  // An empty client-side title bar keeps the shadow and resize borders; the page draws its own
  // header under the overlaid title buttons.
  GtkWidget* empty_titlebar = gtk_event_box_new();
  gtk_widget_set_size_request(empty_titlebar, -1, 0);
  gtk_window_set_titlebar(window, empty_titlebar);

  const auto& icon = shell.inputs.context.default_icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    auto* copy = new std::string(icon.rgba);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        reinterpret_cast<const guchar*>(copy->data()), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
        int(icon.height), int(icon.width) * 4,
        [](guchar*, gpointer p) { delete static_cast<std::string*>(p); }, copy);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  GtkWidget* overlay = gtk_overlay_new();
  shell.view = create_web_view(shell);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(shell.view));
  gtk_container_add(GTK_CONTAINER(shell.window), overlay);
  apply_geometry(window, overlay, geometry);
  build_title_bar(shell, overlay);

  g_signal_connect(shell.window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     return g_shell->host ? handle_close_request(*g_shell->host) : FALSE;
                   }),
                   nullptr);
  g_signal_connect(shell.window, "map", to_callback(+[](GtkWidget*, gpointer) {
                     if (g_shell->host) g_shell->host->set_visible_flag(true);
                   }),
                   nullptr);
  g_signal_connect(shell.window, "unmap", to_callback(+[](GtkWidget*, gpointer) {
                     if (g_shell->host) g_shell->host->set_visible_flag(false);
                   }),
                   nullptr);
  shell.window_extension = std::make_unique<WindowExtension>(
      GTK_WINDOW(shell.window), overlay, shell.view, shell.inputs.links.events, run_on_main);
  shell.window_extension->register_commands(*shell.router);
  shell.desktop_extensions = std::make_unique<DesktopExtensions>(
      GTK_WINDOW(shell.window), shell.inputs.links.events, run_on_main);
  shell.desktop_extensions->register_commands(*shell.router);

  gtk_widget_show_all(overlay);
  // Measure the title buttons while all are shown; a window that may not be resized shows no
  // maximize button, as the desktop's own title bar would.
  for (auto which : {TitleButton::Close, TitleButton::Minimize, TitleButton::Zoom}) (void)shell.host->button(which);
  if (!geometry.resizable) shell.host->set_zoom_visible(false);
  webkit_web_view_load_uri(shell.view, "app://localhost/index.html");
  log::info(kLogTarget, "[setup] main window built, label={}", kMainWindowLabel);
  return ok();
}

// ---- Menu ------------------------------------------------------------------------------------

void add_action(GActionMap* map, const char* name, GCallback cb) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", cb, nullptr);
  g_action_map_add_action(map, G_ACTION(action));
  g_object_unref(action);
}

void editing(const char* command) {
  if (g_shell->view) webkit_web_view_execute_editing_command(g_shell->view, command);
}

void install_menu(Shell& shell) {
  GActionMap* app_actions = G_ACTION_MAP(shell.app);
  add_action(app_actions, "quit", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { g_shell->exit_app(0); }));
  add_action(app_actions, "learn_more", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               handle_menu_event(kLearnMoreId, *g_shell);
             }));
  add_action(app_actions, "about", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               gtk_show_about_dialog(g_shell->window ? GTK_WINDOW(g_shell->window) : nullptr,
                                     "program-name", std::string(kAboutName).c_str(), "version",
                                     g_shell->inputs.context.config.version.c_str(), "copyright",
                                     std::string(kAboutCopyright).c_str(), nullptr);
             }));

  GMenu* bar = g_menu_new();
  for (const auto& submenu : app_menu_model()) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& entry : submenu.entries) {
      if (entry.kind == MenuEntryKind::Separator) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      g_menu_append(section, std::string(entry.label).c_str(), std::string(entry.action).c_str());
      if (!entry.accelerator.empty()) {
        const std::string accel(entry.accelerator);
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(shell.app, std::string(entry.action).c_str(), accels);
      }
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(bar, std::string(submenu.title).c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(shell.app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void install_window_actions(Shell& shell) {
  GActionMap* map = G_ACTION_MAP(shell.window);
  add_action(map, "undo", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_UNDO); }));
  add_action(map, "redo", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_REDO); }));
  add_action(map, "cut", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_CUT); }));
  add_action(map, "copy", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_COPY); }));
  add_action(map, "paste", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_PASTE); }));
  add_action(map, "select-all", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { editing(WEBKIT_EDITING_COMMAND_SELECT_ALL); }));
  add_action(map, "minimize", to_callback(+[](GSimpleAction*, GVariant*, gpointer) { gtk_window_iconify(GTK_WINDOW(g_shell->window)); }));
  add_action(map, "zoom", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               GtkWindow* w = GTK_WINDOW(g_shell->window);
               if (!gtk_window_get_resizable(w)) return;
               if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
               else gtk_window_maximize(w);
             }));
  add_action(map, "fullscreen", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               if (g_shell->window_extension) g_shell->window_extension->toggle_fullscreen();
             }));
  add_action(map, "close", to_callback(+[](GSimpleAction*, GVariant*, gpointer) {
               if (g_shell->host) handle_close_request(*g_shell->host);
             }));
}

// ---- Setup -----------------------------------------------------------------------------------

std::vector<std::string> deep_links_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i].starts_with("dravnel:")) out.push_back(args[i]);
  return out;
}

void handle_links(Shell& shell, const std::vector<std::string>& links) {
  for (const auto& link : links) {
    if (shell.inputs.hooks.handle_deep_link && shell.inputs.hooks.handle_deep_link(link))
      shell.show_main_window();
  }
}

Status build_tray(Shell& shell) {
  auto cache = paths::app_cache_dir();
  if (!cache) return fail("Could not determine the cache directory for the tray icon");
  const auto icon_file = *cache / "tray" / "dravnel-tray.png";
  const auto& icon = shell.inputs.context.default_icon;
  TRY(platform::linux_desktop::write_rgba_png(icon_file, icon.rgba, int(icon.width), int(icon.height)));
  platform::linux_desktop::TraySpec spec;
  const auto model = tray_model();
  spec.id = std::string(model.id);
  spec.icon_png = icon_file;
  for (const auto& item : model.items) spec.items.emplace_back(item.id, item.text);
  spec.on_item = [](const std::string& id) { handle_tray_menu_event(id, *g_shell); };
  shell.tray = TRY(platform::linux_desktop::IndicatorTray::create(std::move(spec)));
  return ok();
}

Status setup_app(Shell& shell) {
  if (auto root = paths::data_root()) run_legacy_migration(*root);
  TRY(build_tray(shell));
  handle_links(shell, deep_links_in(shell.inputs.args));
  install_menu(shell);

  Result<bool> stored = shell.inputs.hooks.has_stored_auth_token
                            ? shell.inputs.hooks.has_stored_auth_token()
                            : Result<bool>(false);
  const WindowGeometry geometry = initial_geometry(stored);
  log::info(kLogTarget, "{}", geometry_log_line(stored.value_or(false), geometry));
  TRY(build_main_window(shell, geometry));
  install_window_actions(shell);
  shell.inputs.links.window->bind(shell.host);

  if (shell.inputs.hooks.register_notification_delegate) shell.inputs.hooks.register_notification_delegate();
  if (shell.inputs.hooks.migrate_legacy_launch_agent) shell.inputs.hooks.migrate_legacy_launch_agent();

  gtk_widget_show(shell.window);
  gtk_window_present_with_time(GTK_WINDOW(shell.window), GDK_CURRENT_TIME);
  return ok();
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  Shell& shell = *g_shell;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  if (!shell.setup_done) {
    shell.setup_done = true;
    if (auto st = setup_app(shell); !st) {
      std::fprintf(stderr, "%.*s%s\n", int(kSetupFailed.size()), kSetupFailed.data(), st.error().c_str());
      log::error(kLogTarget, "{}{}", kSetupFailed, st.error());
      shell.exit_code = 1;
      g_application_quit(G_APPLICATION(shell.app));
    }
    return 0;
  }
  // A second launch: its links are handled here, and the window comes back.
  log::info(kLogTarget, "[app] second launch handed to the running instance");
  handle_links(shell, deep_links_in(args));
  shell.show_main_window();
  return 0;
}

gboolean on_quit_signal(gpointer) {
  log::info(kLogTarget, "[app] quit signal received");
  g_shell->exit_app(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

ShellLinks make_shell_links() {
  return ShellLinks{std::make_shared<shell::EventQueue>(),
                    std::make_shared<platform::WindowHostSlot>()};
}

int run_shell(ShellInputs inputs) {
  auto shell = std::make_unique<Shell>();
  g_shell = shell.get();
  shell->inputs = std::move(inputs);
  for (const auto& arg : shell->inputs.args)
    if (arg == kAutomationFlag) shell->automation = true;
  if (!shell->inputs.links.events) shell->inputs.links.events = std::make_shared<EventQueue>();
  if (!shell->inputs.links.window) shell->inputs.links.window = std::make_shared<platform::WindowHostSlot>();
  shell->host = std::make_shared<GtkWindowHost>(*shell);

  shell->router = std::make_unique<BridgeRouter>(shell->inputs.dispatcher, make_access_check(shell->inputs.context));
  ExtensionDeps deps;
  deps.events = shell->inputs.links.events;
  deps.opener = shell->opener;
  deps.scopes = make_scope_checks(shell->inputs.context);
  deps.app_name = shell->inputs.context.config.product_name;
  deps.app_version = shell->inputs.context.config.version;
  deps.app_identifier = shell->inputs.context.config.identifier;
  deps.exit_app = [s = shell.get()](int code) { s->exit_app(code); };
  deps.restart_app = [s = shell.get()] {
    s->restart_requested = true;
    s->exit_app(0);
  };
  register_core_extensions(*shell->router, std::move(deps));

  shell->inputs.links.events->set_waker([] {
    run_on_main([] {
      if (!g_shell->drain_scheduled) {
        g_shell->drain_scheduled = true;
        g_idle_add([](gpointer) -> gboolean { drain_events(); return G_SOURCE_REMOVE; }, nullptr);
      }
    });
  });

  const std::string app_id = shell->inputs.context.config.identifier.empty()
                                 ? std::string(paths::kAppIdentifier)
                                 : shell->inputs.context.config.identifier;
  gtk_init(nullptr, nullptr);
  g_set_prgname(app_id.c_str());
  shell->app = gtk_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_quit_signal, nullptr);
  // The window stays alive while hidden, so the application needs no extra hold.

  std::vector<char*> argv;
  for (auto& arg : shell->inputs.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(shell->app), int(argv.size() - 1), argv.data());

  // The exit event: the agent stops before the process ends, within a bounded time.
  stop_http_requests();
  if (shell->setup_done) {
    shutdown_agent_bounded(shell->inputs.hooks.shutdown_agent, shell->inputs.hooks.kill_agent,
                           shell->inputs.hooks.agent_shutdown_wait);
  }
  shell->inputs.links.window->unbind();
  shell->inputs.links.events->set_waker(nullptr);
  const int code = status != 0 ? status : shell->exit_code;
  if (shell->restart_requested) {
    std::vector<char*> again;
    for (auto& arg : shell->inputs.args) again.push_back(arg.data());
    again.push_back(nullptr);
    ::execv("/proc/self/exe", again.data());
    log::error(kLogTarget, "[process] restart failed: {}", std::strerror(errno));
  }
  // Answers of commands still running may reach run_on_main until the process ends; the shell
  // they refer to stays valid for that short time.
  (void)shell.release();
  return code;
}

}  // namespace dravnel::app
