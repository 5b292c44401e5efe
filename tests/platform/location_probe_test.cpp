// The location checks of DesktopPermissionProbe on a private session bus, against a stand-in
// GeoClue service that records what the probe asks of it.
#include "platform/linux/desktop_permissions.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/stand_in_bus.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace dravnel::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";

// The constructor picks the interfaces by index, so Manager must stay first and Client second.
constexpr const char* kServiceXml = R"(
<node>
  <interface name='org.freedesktop.GeoClue2.Manager'>
    <method name='GetClient'><arg type='o' direction='out'/></method>
    <method name='DeleteClient'><arg type='o' direction='in'/></method>
  </interface>
  <interface name='org.freedesktop.GeoClue2.Client'>
    <method name='Start'/>
    <method name='Stop'/>
    <property name='DesktopId' type='s' access='readwrite'/>
    <property name='RequestedAccuracyLevel' type='u' access='readwrite'/>
  </interface>
</node>)";

using dravnel::testing::spin_until;

// The probe's calls are blocking, as in the command's task; they run on a thread of their own
// while this thread serves the stand-in.
void run_beside_service(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
  });
  // This wait has to come before the join: joining first would block the thread that answers the
  // probe's D-Bus calls, and the worker would sit waiting for replies.
  spin_until([&] { return done.load(); }, 30s);
  worker.join();
}

// Serves the manager and one fixed client object through the same callbacks and appends each call
// and property write to one list, so a test can compare the order across both objects. The list
// has no lock and relies on the callbacks running on the thread that reads it.
class StandInGeoClue {
 public:
  explicit StandInGeoClue(const char* address) : peer_(address, "org.freedesktop.GeoClue2") {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServiceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInGeoClue::on_call, nullptr,
                                                &StandInGeoClue::on_set, {}};
    peer_.serve("/org/freedesktop/GeoClue2/Manager", node->interfaces[0], &vtable, this);
    peer_.serve(kClientPath, node->interfaces[1], &vtable, this);
    g_dbus_node_info_unref(node);
  }
  bool owned() const { return peer_.owned(); }
  const Events& events() const { return events_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInGeoClue*>(data);
    if (g_str_equal(method, "GetClient")) {
      self->events_.emplace_back("GetClient");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
      // Leaving here keeps the invocation from being answered a second time by the shared reply
      // below.
      return;
    }
    if (g_str_equal(method, "DeleteClient")) {
      const gchar* path = nullptr;
      g_variant_get(params, "(&o)", &path);
      // The path is recorded as well, so a test can tell that the client released is the one
      // GetClient handed out.
      self->events_.push_back(std::string("DeleteClient ") + path);
    } else {
      self->events_.emplace_back(method);
    }
    // A null value sends an empty reply, which fits DeleteClient, Start and Stop because none of
    // them has an out argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                         GVariant* value, GError**, gpointer data) {
    // FALSE leaves out type annotations: a string prints as 'cn.dravnel' with its quotes, and an
    // unsigned 8 prints as 8 rather than uint32 8. The returned text belongs to the caller and is
    // freed below.
    gchar* text = g_variant_print(value, FALSE);
    static_cast<StandInGeoClue*>(data)->events_.push_back(std::string(property) + "=" + text);
    g_free(text);
    return TRUE;
  }

  dravnel::testing::StandInPeer peer_;
  Events events_;
};

class LocationProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  // The process-wide session connection stays until the process ends, as in the application.
  static void TearDownTestSuite() { g_test_dbus_stop(bus_); }

  DesktopPermissionProbe probe_{"cn.dravnel", DesktopPermissionProbe::LocationBus::Session};
  static inline GTestDBus* bus_ = nullptr;
};

TEST_F(LocationProbeTest, WithoutTheServiceNothingIsStartedAndNothingWaits) {
  // Both start as true, so a result the worker never stored fails the test.
  bool present = true;
  bool started = true;
  const auto begun = std::chrono::steady_clock::now();
  run_beside_service([&] {
    present = probe_.location_service();
    started = probe_.start_location_client() != nullptr;
  });
  EXPECT_FALSE(present);
  EXPECT_FALSE(started);
  // The bound turns a probe that sits out a long D-Bus timeout into a failure.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

TEST_F(LocationProbeTest, ClientIsNamedStartedThenStoppedAndReleased) {
  StandInGeoClue service(g_test_dbus_get_bus_address(bus_));
  ASSERT_TRUE(spin_until([&] { return service.owned(); }));

  bool present = false;
  std::unique_ptr<LocationClient> client;
  run_beside_service([&] {
    present = probe_.location_service();
    client = probe_.start_location_client();
  });
  EXPECT_TRUE(present);
  ASSERT_NE(client, nullptr);
  // Start is sent without waiting for its answer: let it arrive.
  ASSERT_TRUE(spin_until([&] { return service.events().size() == 4; }));
  EXPECT_EQ(service.events(),
            (Events{"GetClient", "DesktopId='cn.dravnel'", "RequestedAccuracyLevel=8", "Start"}));

  run_beside_service([&] { client.reset(); });
  // Unlike after Start, there is no wait here, so Stop and DeleteClient must both have been served
  // by the time destroying the client returns.
  EXPECT_EQ(service.events(),
            (Events{"GetClient", "DesktopId='cn.dravnel'", "RequestedAccuracyLevel=8", "Start", "Stop",
                    std::string("DeleteClient ") + kClientPath}));
}

}  // namespace
}  // namespace dravnel::platform::linux_desktop
