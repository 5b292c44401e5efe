// The web view of the "main" window: the app:// scheme serving the interface, the asset:// scheme
// for local files, the command bridge, the event drain and the navigation lock.
#include <jsc/jsc.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/shell/asset_protocol.h"
#include "app/shell/event_queue.h"
#include "app/shell/gtk_shell.h"
#include "app/shell/main_thread.h"
#include "app/shell/page_origin.h"
#include "config/asset_provider.h"
#include "platform/linux/gtk_callback.h"
#include "runtime/thread_pool.h"
#include "utils/log.h"
#include "utils/paths.h"

namespace dravnel::app::shell {
namespace {

using platform::linux_desktop::to_callback;

constexpr std::string_view kBridgeHandlerName = "dravnel";
constexpr std::string_view kBridgeWorld = "dravnel-bridge";
constexpr std::string_view kBytesMarker = "__dravnelBytes";
constexpr std::string_view kBytesPath = "__bytes";
inline constexpr std::string_view kRefusedOutsideMainFrame =
    "Command bridge refused a request from outside the application's main frame";

// The bridge's handler exists only in this script world. Page script runs in the page's own
// world and cannot see it, read the script below or run anything in this world: the only way in
// is the message port that the world hands, once per document, to the first caller of
// "dravnel-connect" (the interface's bridge module, loaded before any other page script).
// Frames other than the application's top frame get no script here at all.
std::string bridge_world_script(bool automation) {
  // Requests arrive on the port as {id, cmd, args}; answers leave as {id, ok, value}. A binary
  // result cannot cross as the reply (the reply is copied into the page's process as JSON-like
  // data), so the reply names it and this script fetches the raw bytes once from
  // app://localhost/__bytes/<id> and hands the ArrayBuffer on. Events from the back end arrive
  // through __dravnelDeliver and leave as {events}. Events and plain answers are dispatched on the
  // page's own end of the channel, which only the page and this world hold: the page's handler
  // runs at once, in the order this world saw them, without the channel's trip through another
  // process for every message (the binary answers, whose buffer moves, and the greeting, sent
  // before the page listens, take the channel). Once the page holds its port, this world tells
  // the shell the page is ready: events are handed over from then on (the shell keeps them until
  // then).
  return fmt::format(
      R"JS((function(){{
  if (window !== window.top || location.protocol !== 'app:' || location.host !== 'localhost') return;
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{0};
  if (!h) return;
  var maxDepth = {4};
  var port = null, pagePort = null;
  var tooDeep = function(value) {{
    var stack = [[value, 0]];
    while (stack.length) {{
      var top = stack.pop(), v = top[0];
      if (!v || typeof v !== 'object') continue;
      if (top[1] + 1 > maxDepth) return true;
      for (var k in v) if (Object.prototype.hasOwnProperty.call(v, k)) stack.push([v[k], top[1] + 1]);
    }}
    return false;
  }};
  var toPage = function(data) {{ pagePort.dispatchEvent(new MessageEvent('message', {{data: data}})); }};
  var answer = function(id, ok, value, transfer) {{
    if (transfer) port.postMessage({{id: id, ok: ok, value: value}}, transfer);
    else toPage({{id: id, ok: ok, value: value}});
  }};
  var request = function(m) {{
    if (!m || typeof m !== 'object' || typeof m.id !== 'number') return;
    var id = m.id;
    if (typeof m.cmd !== 'string') {{ answer(id, false, 'Command name must be a string'); return; }}
    if (tooDeep(m.args)) {{ answer(id, false, {5}); return; }}
    var sent;
    try {{ sent = h.postMessage({{cmd: m.cmd, args: m.args}}); }}
    catch (e) {{ answer(id, false, e && typeof e.message === 'string' ? e.message : String(e)); return; }}
    sent.then(function(v) {{
      if (typeof v === 'string') {{
        try {{ v = JSON.parse(v); }} catch (e) {{ v = null; }}
      }}
      if (!v || typeof v !== 'object' || typeof v.{2} !== 'string') {{ answer(id, true, v); return; }}
      return fetch('/{3}/' + v.{2}).then(function(r) {{
        if (!r.ok) throw new Error('binary result ' + v.{2} + ' is gone');
        return r.arrayBuffer();
      }}).then(function(b) {{ answer(id, true, b, [b]); }});
    }}).catch(function(e) {{ answer(id, false, e && typeof e.message === 'string' ? e.message : String(e)); }});
  }};
  document.addEventListener('dravnel-connect', function() {{
    if (port) return;
    var channel = new MessageChannel();
    port = channel.port1;
    pagePort = channel.port2;
    port.onmessage = function(e) {{ request(e.data); }};
    document.dispatchEvent(new MessageEvent('dravnel-port', {{ports: [channel.port2]}}));
    port.postMessage({{hello: {{automation: {1}}}}});
    h.postMessage({{ready: true}});
  }});
  window.__dravnelDeliver = function(batch, drained) {{
    if (pagePort) toPage(drained === undefined ? {{events: batch}} : {{events: batch, drained: drained}});
  }};
}})();)JS",
      kBridgeHandlerName, automation ? "true" : "false", kBytesMarker, kBytesPath,
      kBridgeArgsDepthLimit, dump_compact(Json(std::string(kArgsTooDeepText))));
}

// ---- app:// and asset:// -----------------------------------------------------------------------

struct AssetAnswer {
  int status = 404;
  std::string body;
  std::string mime = "text/plain";
  bool no_store = false;
  std::string policy;  // Content-Security-Policy of the answer, when it has its own
};

AssetAnswer not_found() { return AssetAnswer{404, "Not Found", "text/plain", true}; }

AssetAnswer lookup_asset(const config::AssetProvider& assets, std::string path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto hit = assets.lookup(path);
  if (!hit) hit = assets.lookup(path + ".html");
  if (!hit) hit = assets.lookup((path.ends_with('/') ? path : path + "/") + "index.html");
  if (!hit) return not_found();
  // The type follows the file actually served ("/settings" answered by "settings.html"); entry
  // pages are never cached, so a reload after a bundle switch shows the new one.
  const bool no_store = hit->served_path.ends_with(".html");
  return AssetAnswer{200, std::move(hit->bytes), std::string(config::mime_type_for(hit->served_path)), no_store};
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
  // Headers given here replace the response's own, content type included: without it in the
  // list, "nosniff" makes WebKit drop every stylesheet of the page.
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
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

// The request's host (is it ours?) and its path, decoded once; nullopt for a path whose
// percent-encoding is broken.
struct RequestTarget {
  bool our_host = false;
  std::optional<std::string> path;
};

RequestTarget request_target(WebKitURISchemeRequest* request) {
  GUri* parsed = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
  RequestTarget target;
  if (!parsed) return target;
  target.our_host = g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr)) {
    target.path = decoded;
    g_free(decoded);
  }
  g_uri_unref(parsed);
  return target;
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  GtkShell& shell = *g_shell;
  const auto target = request_target(request);
  g_object_ref(request);
  if (!target.our_host || !target.path || !shell.inputs.context.assets) {
    finish_asset(request, not_found());
    return;
  }
  const std::string& path = *target.path;
  if (const std::string prefix = fmt::format("/{}/", kBytesPath); path.starts_with(prefix)) {
    auto it = shell.pending_bytes.find(path.substr(prefix.size()));
    if (it == shell.pending_bytes.end()) {
      finish_asset(request, not_found());
      return;
    }
    AssetAnswer answer{200, std::move(it->second), "application/octet-stream", true};
    shell.pending_bytes.erase(it);
    finish_asset(request, std::move(answer));
    return;
  }
  auto assets = shell.inputs.context.assets;
  // Lookups decompress: keep them off the main thread.
  runtime::blocking_pool().spawn([assets, path, request] {
    auto answer = lookup_asset(*assets, path);
    run_on_main([request, answer = std::move(answer)]() mutable {
      finish_asset(request, std::move(answer));
    });
  });
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
  GtkShell& shell = *g_shell;
  const auto target = request_target(request);
  g_object_ref(request);
  const std::string file = target.path && target.path->size() > 1 ? target.path->substr(1) : "";
  if (!target.our_host || file.empty()) {
    finish_asset(request, not_found());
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

// ---- Bridge ------------------------------------------------------------------------------------

std::string random_key() {
  std::random_device rd;
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) out.push_back(kHex[rd() % 16]);
  return out;
}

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
      // The answer crosses to the web process as its JSON text and the bridge world parses it there:
      // a string passes as one block, where a value tree is copied member by member (a long history
      // took hundreds of milliseconds that way).
      JSCValue* value = jsc_value_new_string(js, result->json.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

// Whether the page takes events; while it does not, the queue keeps them (within its bound).
void set_page_ready(GtkShell& shell, bool ready) {
  shell.page_ready = ready;
  shell.inputs.links.events->set_page_ready(ready);
}

// Marks the page ready for events and hands over what waited for it.
void page_connected(GtkShell& shell) {
  set_page_ready(shell, true);
  shell.ready_before_load = true;
  drain_events();
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
  GtkShell& shell = *g_shell;
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);

  // Only the bridge's own script world can reach this handler, and that world sets itself up
  // only in the application's top frame; the view's address is checked as well.
  const char* current = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (!current || !is_app_origin(current)) {
    log::warn(kShellLogTarget, "[bridge] refused a request while the page is {}", current ? current : "none");
    reply_on_main(reply, js, fail(std::string(kRefusedOutsideMainFrame)));
    return TRUE;
  }
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "ready")) {
    page_connected(shell);
    reply_on_main(reply, js, BridgeValue::null());
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  auto request = read_bridge_request(text ? text : "null");
  g_free(text);
  if (!request) {
    reply_on_main(reply, js, fail(std::move(request).error()));
    return TRUE;
  }
  request->window_label = std::string(kMainWindowLabel);
  request->origin_is_local = true;
  shell.router->route(std::move(*request),
                      [reply, js](BridgeResult result) { reply_on_main(reply, js, std::move(result)); });
  return TRUE;
}

// ---- Navigation --------------------------------------------------------------------------------

void open_externally(GtkShell& shell, const std::string& uri) {
  if (auto allowed = check_external_url(uri); !allowed) {
    log::warn(kShellLogTarget, "[navigation] not opening {}: {}", uri, allowed.error());
    return;
  }
  shell.open_url(uri);
}

// about:blank and the like carry no answer to decide on; about:srcdoc is the document of a
// frame's srcdoc attribute.
bool is_answerless_document(std::string_view uri) {
  return uri.starts_with("about:") && uri != "about:srcdoc";
}

// The main frame never commits a document that is not on the application's origin. Link clicks
// and form submissions to other addresses go to the desktop's opener; about:blank is refused at
// once; any other navigation is decided on its answer, where the main frame is known (the
// navigation step cannot tell it from a frame): an answer for the main frame from outside the
// origin is refused, frames load.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  GtkShell& shell = *g_shell;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || (uri && is_app_origin(uri)))
      return FALSE;
    log::warn(kShellLogTarget, "[navigation] refused to show {} in the main view", uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_externally(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_origin(target)) return FALSE;
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED) {
    open_externally(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!is_answerless_document(target)) return FALSE;
  log::warn(kShellLogTarget, "[navigation] refused to navigate to {}", target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A refused or failed main-frame load leaves the current page in place: no error page replaces
// it, and the page keeps its events.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, char* failing_uri, GError* error, gpointer) {
  GtkShell& shell = *g_shell;
  if (failing_uri && is_app_origin(failing_uri)) return FALSE;
  log::warn(kShellLogTarget, "[navigation] load of {} ended: {}", failing_uri ? failing_uri : "",
            error ? error->message : "");
  const char* current = webkit_web_view_get_uri(view);
  if (current && is_app_origin(current) && shell.ready_before_load) {
    set_page_ready(shell, true);
    drain_events();
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  GtkShell& shell = *g_shell;
  if (event == WEBKIT_LOAD_STARTED) {
    // Events wait in the queue until the new page connects; a load that fails gives them back to
    // the page that stays.
    shell.ready_before_load = shell.page_ready;
    set_page_ready(shell, false);
    shell.batches_in_flight = 0;
    ++shell.page_generation;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    shell.ready_before_load = false;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && !is_app_origin(uri)) {
      // A document that commits without a policy decision (a top-level about:srcdoc): its web
      // process ends at once, before its script can do anything, and the application's page
      // comes back.
      log::error(kShellLogTarget, "[navigation] the main frame left the application for {}; going back", uri);
      webkit_web_view_terminate_web_process(view);
      webkit_web_view_load_uri(view, std::string(kEntryUri).c_str());
    }
  }
}

void enable_automation(GtkShell& shell) {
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

void register_schemes(GtkShell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
  const auto add = [&](std::string_view name, WebKitURISchemeRequestCallback handler) {
    const std::string scheme(name);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(shell.context, scheme.c_str(), handler, nullptr, nullptr);
  };
  add("app", on_app_scheme);
  add(kAssetScheme, on_asset_scheme);
}

#ifdef DRAVNEL_TEST_HOOKS
// Test builds run the script in the file named by DRAVNEL_PAGE_SCRIPT in the page's own world,
// in the application's top frame, before any page script: the benchmarks' markers and receipt
// stamps. Never in a release build.
void add_test_page_script(WebKitUserContentManager* content, const char* const* allow) {
  const char* path = std::getenv("DRAVNEL_PAGE_SCRIPT");
  if (!path || !*path) return;
  gchar* text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) {
    log::error(kShellLogTarget, "[test-hooks] page script {} cannot be read", path);
    return;
  }
  WebKitUserScript* script = webkit_user_script_new(
      text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(text);
}
#endif

}  // namespace

// ---- Events ------------------------------------------------------------------------------------

// At most two batches are on their way to the page: while the web process has not yet run them,
// new events gather in the queue and leave together once it has run one. The page thus gets as
// many batches as it takes in, not one script per event piling up in front of it; the second
// batch waits in the web process while it runs the first, so neither side idles waiting for the
// other to wake up.
constexpr unsigned kBatchesInFlight = 2;

void drain_events() {
  GtkShell& shell = *g_shell;
  // Until the page connects, and while two batches are on their way, events stay in the queue.
  if (!shell.view || !shell.page_ready || shell.batches_in_flight >= kBatchesInFlight) return;
  auto batch = shell.inputs.links.events->take_all();
  if (batch.dropped > 0)
    log::warn(kShellLogTarget, "[events] {} events dropped while the page was not ready", batch.dropped);
  if (batch.events.empty()) return;
  std::string script = emit_script(batch.events);
#ifdef DRAVNEL_TEST_HOOKS
  // Test builds stamp each batch with the moment the queue was drained (milliseconds since 1970),
  // so that a benchmark can tell the back end's part of an event's way from the page's.
  script.pop_back();
  script += fmt::format(",{:.3f})", std::chrono::duration<double, std::milli>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
#endif
  ++shell.batches_in_flight;
  // A load that starts meanwhile ends the batches' turn (their page is gone); their late answers
  // then belong to an older page and change nothing.
  const auto page = shell.page_generation;
  webkit_web_view_evaluate_javascript(
      shell.view, script.c_str(), gssize(script.size()), std::string(kBridgeWorld).c_str(), nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer page) {
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
          g_object_unref(value);
        if (!g_shell || g_shell->page_generation != GPOINTER_TO_UINT(page)) return;
        --g_shell->batches_in_flight;
        drain_events();
      },
      GUINT_TO_POINTER(page));
}

// ---- The view ----------------------------------------------------------------------------------

WebKitWebView* create_web_view(GtkShell& shell) {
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
  register_schemes(shell);
  if (shell.automation) enable_automation(shell);

  shell.content = webkit_user_content_manager_new();
  const std::string world(kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      shell.content, std::string(kBridgeHandlerName).c_str(), world.c_str());
  g_signal_connect(shell.content,
                   fmt::format("script-message-with-reply-received::{}", kBridgeHandlerName).c_str(),
                   G_CALLBACK(on_bridge_message), nullptr);
  const std::string script = bridge_world_script(shell.automation);
  const std::string app_pages = fmt::format("{}/*", kAppOrigin);
  const char* const allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new_for_world(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(shell.content, user_script);
  webkit_user_script_unref(user_script);
#ifdef DRAVNEL_TEST_HOOKS
  add_test_page_script(shell.content, allow);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                            "user-content-manager", shell.content,
                                            "is-controlled-by-automation", shell.automation,
                                            nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, shell.automation);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // A page asking to close (window.close) hides the window like the close button.
  g_signal_connect(view, "close", to_callback(+[](WebKitWebView*, gpointer) {
                     if (g_shell->host) handle_close_request(*g_shell->host);
                   }),
                   nullptr);
  return view;
}

}  // namespace dravnel::app::shell
