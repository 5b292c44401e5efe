// GioNotifier on a private session bus: a stand-in freedesktop notification service receives the
// notification GLib sends, and its "default" action comes back as a click with the identifier.
#include "platform/linux/gio_notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/stand_in_bus.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravnel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kServiceXml = R"(
<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
  </interface>
</node>)";

using dravnel::testing::spin_until;

struct Received {
  std::uint32_t replaces_id = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::uint32_t id = 0;
};

// A notification service on a connection of its own, owning org.freedesktop.Notifications.
class StandInService {
 public:
  explicit StandInService(const char* address) : peer_(address, "org.freedesktop.Notifications") {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServiceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInService::on_call, nullptr, nullptr, {}};
    peer_.serve("/org/freedesktop/Notifications", node->interfaces[0], &vtable, this);
    g_dbus_node_info_unref(node);
  }
  bool owned() const { return peer_.owned(); }
  const std::vector<Received>& received() const { return received_; }

  void invoke_default_action(std::uint32_t id) {
    g_dbus_connection_emit_signal(peer_.connection(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInService*>(data);
    if (g_str_equal(method, "Notify")) {
      Received r;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &r.replaces_id, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      r.summary = summary;
      r.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) r.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      r.id = r.replaces_id ? r.replaces_id : ++self->next_id_;
      self->received_.push_back(r);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", r.id));
    } else if (g_str_equal(method, "GetCapabilities")) {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  dravnel::testing::StandInPeer peer_;
  std::uint32_t next_id_ = 0;
  std::vector<Received> received_;
};

class GioNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    app_ = g_application_new("cn.dravnel.NotifierTest", G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(app_, nullptr, &error)) << (error ? error->message : "");
  }
  // Only the bus daemon is stopped. GLib 2.74 recurses without end when it disposes the session
  // bus connection after a notification went to a live service, so the application and the
  // connection stay until the process ends (as they do in the application).
  static void TearDownTestSuite() { g_test_dbus_stop(bus_); }

  // Posts from a thread of its own, as the notification command does, while the main context runs.
  static Status post_from_thread(GioNotifier& notifier, NotificationRequest request) {
    std::optional<Status> result;
    std::atomic<bool> done = false;
    std::thread poster([&] {
      result = notifier.post(request);
      done = true;
    });
    spin_until([&] { return done.load(); });
    poster.join();
    return *result;
  }

  static inline GTestDBus* bus_ = nullptr;
  static inline GApplication* app_ = nullptr;
};

TEST_F(GioNotifierTest, RefusesWhatCannotReachTheDesktop) {
  GioNotifier notifier;
  struct Case {
    const char* name;
    std::string identifier;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no notification service", "abc", std::string(kNoNotificationService)},
      {"empty identifier", "", std::string(kInvalidNotificationIdentifier)},
      {"NUL in the identifier", "a\0b"s, std::string(kInvalidNotificationIdentifier)},
      {"identifier not UTF-8", "\xff", std::string(kInvalidNotificationIdentifier)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto posted = post_from_thread(notifier, {c.identifier, "T", "B"});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), c.want);
  }
}

TEST_F(GioNotifierTest, ClickOnThePostedNotificationReturnsItsIdentifier) {
  StandInService service(g_test_dbus_get_bus_address(bus_));
  ASSERT_TRUE(spin_until([&] { return service.owned(); }));

  GioNotifier notifier;
  // Clicks asked for more than once may still arrive after the test: the handler keeps its list.
  auto clicks = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(notifier.set_click_handler([clicks](std::string id) { clicks->push_back(std::move(id)); }));

  ASSERT_TRUE(post_from_thread(notifier, {"abc/def", "Dravnel", "done"}));
  ASSERT_TRUE(spin_until([&] { return service.received().size() == 1; }));
  const Received first = service.received()[0];
  EXPECT_EQ(first.summary, "Dravnel");
  EXPECT_EQ(first.body, "done");
  EXPECT_NE(std::find(first.actions.begin(), first.actions.end(), "default"), first.actions.end());

  // A notification with the same identifier replaces the shown one, once GLib has heard the
  // number the service gave the first.
  ASSERT_TRUE(spin_until([&] {
    const auto before = service.received().size();
    if (!post_from_thread(notifier, {"abc/def", "Dravnel", "again"})) return false;
    spin_until([&] { return service.received().size() > before; }, 2s);
    return service.received().back().replaces_id != 0;
  }));
  EXPECT_EQ(service.received().back().body, "again");
  const std::uint32_t shown = service.received().back().id;

  // The desktop may report the click before GLib has the notification's number: ask until heard.
  ASSERT_TRUE(spin_until([&] {
    if (clicks->empty()) service.invoke_default_action(shown);
    spin_until([] { return false; }, 50ms);
    return !clicks->empty();
  }));
  EXPECT_EQ(clicks->front(), "abc/def");
}

}  // namespace
}  // namespace dravnel::platform::linux_desktop
