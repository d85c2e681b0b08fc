/*
 * Implements LocationManager over GeoClue on D-Bus, keeping all state in one State that the test
 * hooks share under its mutex. A request is either counted, while tests hold requests, or runs
 * ask() on a private serial queue. ask opens a fresh connection, creates a GeoClue client, sets
 * its DesktopId, tries Start, then stops and deletes the client. settle carries the answer to the
 * main queue, where it is stored and the delegate is called only on a change.
 */
#include "platform/location/location_manager.h"

#include <gio/gio.h>

#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/location/location_internal.h"

namespace location {
namespace detail {
State& state() {
  // Never freed, so it stays valid for queued tasks during static destruction.
  static auto* s = new State();
  return *s;
}

void settle(AuthorizationStatus status) {
  // The compare and store run on the main queue, so statuses land in the order settles were
  // queued.
  dispatch::Queue::main().async([status] {
    std::function<void()> delegate;
    {
      std::lock_guard guard(state().lock);
      // Two requests that both come back denied call the delegate once, for the first.
      if (state().status == status) return;
      state().status = status;
      // Copied under the lock and called after its release, since the delegate may call
      // authorizationStatus or setDelegate and the mutex is not recursive.
      delegate = state().delegate;
    }
    if (delegate) delegate();
  });
}
}  // namespace detail

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr int kTimeoutMs = 2000;

// A fresh connection per question: the system bus (or a test's), none when it can't be reached.
GDBusConnection* connect() {
  // Copied under the lock, so the blocking connect below runs with no lock held.
  std::optional<std::string> address;
  {
    std::lock_guard guard(detail::state().lock);
    address = detail::state().busAddress;
  }
  if (!address) {
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!system) return nullptr;
    address = system;
    g_free(system);
  }
  GError* error = nullptr;
  // Authenticates as a client and sends the bus Hello, which calls to a named service need.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // Only freed: callers look at the null connection, not the reason.
  if (error) g_error_free(error);
  return bus;
}

GVariant* callOn(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
                 const GVariantType* reply, GError** error) {
  // Blocks up to two seconds; a floating args value is consumed by the call.
  return g_dbus_connection_call_sync(bus, kService, path, interface, method, args, reply, G_DBUS_CALL_FLAGS_NONE,
                                     kTimeoutMs, nullptr, error);
}

// Asks GeoClue for a client and starts it: GeoClue's agent lets it start only when the user allows
// this app. The client is stopped at once; only the answer is kept.
AuthorizationStatus ask() {
  GDBusConnection* bus = connect();
  // No reachable bus counts as a refusal.
  if (!bus) return AuthorizationStatus::denied;
  AuthorizationStatus answer = AuthorizationStatus::denied;
  GError* error = nullptr;
  // The one error slot is set by at most one failure, CreateClient or Start, and freed at the end.
  GVariant* client = callOn(bus, kManagerPath, "org.freedesktop.GeoClue2.Manager", "CreateClient", nullptr,
                            G_VARIANT_TYPE("(o)"), &error);
  if (client) {
    const gchar* path = nullptr;
    g_variant_get(client, "(&o)", &path);
    // The &o format borrows the string from client, so it is copied before the unref.
    std::string clientPath = path;
    g_variant_unref(client);
    std::string id = foundation::Bundle::main().bundleIdentifier();
    // The result is ignored; an empty bundle identifier falls back to "velto".
    GVariant* set = callOn(bus, clientPath.c_str(), "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.freedesktop.GeoClue2.Client", "DesktopId",
                                         g_variant_new_string(id.empty() ? "velto" : id.c_str())),
                           nullptr, nullptr);
    if (set) g_variant_unref(set);
    GVariant* started =
        callOn(bus, clientPath.c_str(), "org.freedesktop.GeoClue2.Client", "Start", nullptr, nullptr, &error);
    if (started) {
      g_variant_unref(started);
      // A successful Start alone decides the answer; Stop and DeleteClient cannot change it.
      answer = AuthorizationStatus::authorizedWhenInUse;
      GVariant* stopped = callOn(bus, clientPath.c_str(), "org.freedesktop.GeoClue2.Client", "Stop", nullptr, nullptr, nullptr);
      if (stopped) g_variant_unref(stopped);
    }
    // Runs whether Start succeeded or not, so no client is left behind.
    GVariant* deleted = callOn(bus, kManagerPath, "org.freedesktop.GeoClue2.Manager", "DeleteClient",
                               g_variant_new("(o)", clientPath.c_str()), nullptr, nullptr);
    if (deleted) g_variant_unref(deleted);
  }
  if (error) g_error_free(error);
  g_object_unref(bus);
  return answer;
}

}  // namespace

LocationManager& LocationManager::shared() {
  static auto* manager = new LocationManager();
  return *manager;
}

AuthorizationStatus LocationManager::authorizationStatus() const {
  std::lock_guard guard(detail::state().lock);
  return detail::state().status;
}

bool LocationManager::locationServicesEnabled() {
  GDBusConnection* bus = connect();
  if (!bus) return true;  // nothing says they are off; a request will find out
  bool enabled = true;
  // NO_AUTO_START keeps the question from launching GeoClue; when it isn't running the call fails
  // and enabled stays true.
  GVariant* level = g_dbus_connection_call_sync(
      bus, kService, kManagerPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.GeoClue2.Manager", "AvailableAccuracyLevel"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, nullptr);
  if (level) {
    GVariant* inner = nullptr;
    g_variant_get(level, "(v)", &inner);
    // A level of 0 gives false and 4 gives true; a value of any other type leaves true.
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) enabled = g_variant_get_uint32(inner) > 0;
    if (inner) g_variant_unref(inner);
    g_variant_unref(level);
  }
  g_object_unref(bus);
  return enabled;
}

void LocationManager::requestWhenInUseAuthorization() {
  {
    std::lock_guard guard(detail::state().lock);
    // A held request is only counted: no ask and no settle, until the test calls answer.
    if (detail::state().holdRequests) {
      detail::state().heldRequests += 1;
      return;
    }
  }
  // Created on the first request and never freed; the serial queue runs requests one at a time in
  // order.
  static dispatch::Queue* queue = new dispatch::Queue(dispatch::Queue::serial("velto.location"));
  queue->async([] { detail::settle(ask()); });
}

void LocationManager::setDelegate(std::function<void()> didChangeAuthorization) {
  std::lock_guard guard(detail::state().lock);
  // A settle that copied the old delegate before this may still call it once.
  detail::state().delegate = std::move(didChangeAuthorization);
}

}  // namespace location
