/*
 * Watches logind's sleep signal for the whole process. start connects once, to the system bus or a
 * given address. A detached thread then subscribes on a main context of its own and runs its loop
 * forever, and onSignal moves each boolean onto the main queue. The handler is one global under
 * gLock, read at delivery, so a later start's handler receives the signals that follow.
 */
#include "platform/power/sleep_signals.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "platform/foundation/dispatch.h"

namespace power {
namespace {

std::mutex gLock;
std::function<void(bool)> gHandler;
// Set by the first start whatever its outcome, so a bus that could not be reached is never tried
// again; gReached is what later calls answer.
bool gStarted = false;
bool gReached = false;

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
              gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  bool value = sleeping != FALSE;
  // The handler is copied under the lock on the main queue and called outside it, so a handler may
  // itself call start without deadlocking on gLock.
  dispatch::Queue::main().async([value] {
    std::function<void(bool)> handler;
    {
      std::lock_guard guard(gLock);
      handler = gHandler;
    }
    if (handler) handler(value);
  });
}

}  // namespace

bool SleepSignals::start(std::function<void(bool)> handler, std::optional<std::string> busAddress) {
  std::unique_lock guard(gLock);
  gHandler = std::move(handler);
  if (gStarted) return gReached;
  gStarted = true;
  GError* error = nullptr;
  GDBusConnection* bus =
      busAddress ? g_dbus_connection_new_for_address_sync(
                       busAddress->c_str(),
                       static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                       nullptr, nullptr, &error)
                 : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  gReached = true;
  // The bus's own thread delivers to the context that subscribed: a context and loop of our own.
  std::thread([bus] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Naming the sender makes GDBus deliver only signals sent by the owner of logind's name.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // for the life of the process
  }).detach();
  return true;
}

}  // namespace power
