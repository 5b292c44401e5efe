#pragma once
// Serving a stand-in D-Bus peer in tests: its objects answer from the default main context, so
// the test thread runs that context while it waits.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace dravnel::testing {

// Runs the default main context until `done` holds or the time is up; whether it held.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A connection of its own to the bus at `address`, for a stand-in peer to serve from.
inline GDBusConnection* connect_stand_in(const char* address) {
  return g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A stand-in peer on a connection of its own to the bus at `address`, owning the bus name `name`
// (owned() turns true once the bus has granted it, while the main context runs). The objects it
// serves go when it does.
class StandInPeer {
 public:
  StandInPeer(const char* address, const char* name) : connection_(connect_stand_in(address)) {
    owner_ = g_bus_own_name_on_connection(
        connection_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<StandInPeer*>(self)->owned_ = true; },
        nullptr, this, nullptr);
  }
  StandInPeer(const StandInPeer&) = delete;
  StandInPeer& operator=(const StandInPeer&) = delete;
  ~StandInPeer() {
    g_bus_unown_name(owner_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Serves `interface` at `path`, its calls going to `vtable` with `data`.
  void serve(const char* path, GDBusInterfaceInfo* interface, const GDBusInterfaceVTable* vtable,
             gpointer data) {
    registrations_.push_back(
        g_dbus_connection_register_object(connection_, path, interface, vtable, data, nullptr, nullptr));
  }
  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  GDBusConnection* connection_;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<guint> registrations_;
};

}  // namespace dravnel::testing
