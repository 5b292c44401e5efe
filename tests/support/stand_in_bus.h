#pragma once
// Serving a stand-in D-Bus peer in tests: its objects answer from the default main context, so
// the test thread runs that context while it waits.
#include <chrono>
#include <functional>
#include <thread>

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

}  // namespace dravnel::testing
