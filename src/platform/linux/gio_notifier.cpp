/*
 * Posts desktop notifications through the running GApplication and routes clicks on them back to a
 * handler. post checks the identifier, the application and the bus, then queues a self-contained
 * copy of the request for the main context, where the notification is built and sent. The two
 * methods meet in one application action: each notification names it with the identifier as
 * target, and set_click_handler registers it, so without that call a click has no handler to
 * reach.
 */
#include "platform/linux/gio_notifier.h"

#include <gio/gio.h>

#include <string>

namespace dravnel::platform::linux_desktop {
namespace {

// Applies to each bus call, and one post can make four in a row inside a sandbox, so an
// unresponsive bus may block the caller for about 4 x 2 = 8 seconds.
constexpr int kBusCallTimeoutMs = 2000;
constexpr const char* kGtkNotifications = "org.gtk.Notifications";
constexpr const char* kFreedesktopNotifications = "org.freedesktop.Notifications";
constexpr const char* kDesktopPortal = "org.freedesktop.portal.Desktop";

// Returns a reply the caller must unref, or null on a failure, a timeout or a reply of another
// type. The error text is dropped because callers only need yes or no.
GVariant* bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = bus_call(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!reply) return false;
  // g_variant_get writes a gboolean, which is int-sized, so a C++ bool would be too small here.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Finds services that are not running yet but that the bus would start on the first message to
// them.
bool name_activatable(GDBusConnection* bus, const char* name) {
  GVariant* reply = bus_call(bus, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  // "&s" lends a pointer into the reply, so nothing is freed per name and the reply must outlive
  // the loop.
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = g_str_equal(each, name);
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// GLib reports no outcome of a notification it hands on: without a service to take it, the
// notification would be lost while the caller believed it sent.
Status check_notification_service(GDBusConnection* bus) {
  // The portal counts only inside a Flatpak sandbox; without an owner for it, the ordinary
  // services are still tried.
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) && name_has_owner(bus, kDesktopPortal)) return ok();
  if (name_has_owner(bus, kGtkNotifications) || name_has_owner(bus, kFreedesktopNotifications) ||
      name_activatable(bus, kFreedesktopNotifications))
    return ok();
  return fail(std::string(kNoNotificationService));
}

// GLib expects UTF-8 for the texts. Unreadable bytes are replaced instead of failing the post:
// "caf" followed by the lone byte 0xE9 becomes "caf" and U+FFFD.
std::string valid_text(const std::string& text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  gchar* mended = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out(mended);
  g_free(mended);
  return out;
}

// Owns a reference to the application and copies of the texts, because the send can happen after
// post has returned.
struct PendingNotification {
  GApplication* app;
  NotificationRequest request;
};

// GApplication's notification backend belongs to the main context.
gboolean send_on_main(gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  const NotificationRequest& request = pending->request;
  GNotification* notification = g_notification_new(request.title.c_str());
  g_notification_set_body(notification, request.body.c_str());
  // The "app." prefix points at the application's action map; set_click_handler registers the same
  // name without it.
  const std::string action = "app." + std::string(kClickActionName);
  g_notification_set_default_action_and_target_value(
      notification, action.c_str(), g_variant_new_string(request.identifier.c_str()));
  // Sending again under an identifier still on show replaces that notification.
  g_application_send_notification(pending->app, request.identifier.c_str(), notification);
  g_object_unref(notification);
  return G_SOURCE_REMOVE;
}

// GLib calls this once the source is done, so send_on_main must not free anything in `pending`.
void free_pending(gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  g_object_unref(pending->app);
  delete pending;
}

void on_click_action(GSimpleAction*, GVariant* parameter, gpointer data) {
  const auto& handler = *static_cast<Notifier::ClickHandler*>(data);
  const char* identifier =
      parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING) ? g_variant_get_string(parameter, nullptr) : "";
  handler(identifier);
}

}  // namespace

Status GioNotifier::post(const NotificationRequest& request) {
  const std::string& id = request.identifier;
  // A bad identifier is refused and not mended like the title, since a changed one would come back
  // from the click and match nothing the caller knows.
  if (id.empty() || id.find('\0') != std::string::npos ||
      !g_utf8_validate(id.data(), gssize(id.size()), nullptr))
    return fail(std::string(kInvalidNotificationIdentifier));
  GApplication* app = g_application_get_default();
  if (!app || !g_application_get_is_registered(app)) return fail(std::string(kNoRunningApplication));
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return fail(std::string(kNoSessionBus));
  TRY(check_notification_service(bus));

  auto* pending = new PendingNotification{
      G_APPLICATION(g_object_ref(app)),
      {.identifier = id, .title = valid_text(request.title), .body = valid_text(request.body)}};
  // ok means the notification was handed over, not that the desktop showed it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, send_on_main, pending, free_pending);
  return ok();
}

Status GioNotifier::set_click_handler(ClickHandler handler) {
  GApplication* app = g_application_get_default();
  if (!app) return fail(std::string(kNoRunningApplication));
  GSimpleAction* action = g_simple_action_new(std::string(kClickActionName).c_str(), G_VARIANT_TYPE_STRING);
  // The handler lives on the heap with the signal connection; the destroy callback deletes it when
  // the action goes away, including when a later call replaces it.
  g_signal_connect_data(action, "activate", G_CALLBACK(on_click_action),
                        new ClickHandler(std::move(handler)),
                        [](gpointer data, GClosure*) { delete static_cast<ClickHandler*>(data); },
                        GConnectFlags(0));
  // Adding an action of the same name replaces the earlier one.
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
  // The action map holds its own reference, which keeps the action alive from here on.
  g_object_unref(action);
  return ok();
}

}  // namespace dravnel::platform::linux_desktop
