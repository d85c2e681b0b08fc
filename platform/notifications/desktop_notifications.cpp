/*
 * Talks to the desktop notification service over the D-Bus session bus through GIO. The connection
 * is opened lazily and only once, under gLock. On success, a detached thread with its own GLib
 * main loop subscribes to the service's signals and hands ActionInvoked and NotificationClosed
 * events to the single handler that onEvent stores. notify, close and reachable each send one
 * blocking method call through call, addressed to the name in the shared service target, and get
 * back either the reply body with its sender or a NotificationError. A failed connection is
 * remembered, so later calls fail with that same error.
 */
#include "platform/notifications/desktop_notifications.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>

#include "platform/notifications/desktop_notifications_internal.h"

namespace notifications {
namespace detail {
// Built on first use; every call reads its name under the target's own lock.
ServiceTarget& serviceTarget() {
  static ServiceTarget target;
  return target;
}
}  // namespace detail

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10000;

std::mutex gLock;
GDBusConnection* gBus = nullptr;
// Set on the first attempt and never cleared, so a failed connect is not retried, and gBusError
// keeps its error for every later caller.
bool gTried = false;
NotificationError gBusError;
std::function<void(const DesktopNotifications::Event&)> gHandler;

std::string serviceName() {
  auto& target = detail::serviceTarget();
  std::lock_guard guard(target.lock);
  return target.name;
}

// Takes ownership of the GError and frees it. A remote D-Bus error name wins over the GLib domain,
// and a null error becomes the generic Failed name.
NotificationError errorOf(GError* error) {
  NotificationError out;
  if (!error) {
    out.domain = "org.freedesktop.DBus.Error.Failed";
    return out;
  }
  gchar* remote = g_dbus_error_get_remote_error(error);
  out.domain = remote ? remote : g_quark_to_string(error->domain);
  g_free(remote);
  out.code = error->code;
  out.message = error->message ? error->message : "";
  g_error_free(error);
  return out;
}

void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
              GVariant* parameters, gpointer) {
  DesktopNotifications::Event event;
  event.sender = sender ? sender : "";
  std::string name = member ? member : "";
  // The (u&s) format borrows the string from parameters, so it is copied into event.action at
  // once. Signals with any other name or shape are ignored.
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &event.id, &action);
    event.action = action ? action : "";
  } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &event.id, &event.reason);
  } else {
    return;
  }
  // The handler is copied under the lock and called after it is released, so a handler may call
  // onEvent without blocking on gLock.
  std::function<void(const DesktopNotifications::Event&)> handler;
  {
    std::lock_guard guard(gLock);
    handler = gHandler;
  }
  if (handler) handler(event);
}

// The session bus, connected once; its signals are heard on a GLib thread of our own.
GDBusConnection* bus(NotificationError* failure) {
  std::lock_guard guard(gLock);
  if (!gTried) {
    gTried = true;
    GError* error = nullptr;
    gBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!gBus) {
      gBusError = errorOf(error);
    } else {
      GDBusConnection* connection = gBus;
      std::thread([connection] {
        GMainContext* context = g_main_context_new();
        // Making the new context this thread's default before subscribing means the subscription's
        // callbacks run in this thread's loop.
        g_main_context_push_thread_default(context);
        // Every sender is heard here; a signal counts only when it comes from the connection that
        // showed the notification it names, which the centre checks.
        g_dbus_connection_signal_subscribe(connection, nullptr, kInterface, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, nullptr, nullptr);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);  // for the life of the process
      }).detach();
    }
  }
  if (!gBus && failure) *failure = gBusError;
  return gBus;
}

// One method call; the reply's body and its sender, or the error.
std::variant<std::pair<GVariant*, std::string>, NotificationError> call(const char* method, GVariant* body) {
  NotificationError failure;
  GDBusConnection* connection = bus(&failure);
  if (!connection) {
    // g_variant_new gives a floating reference; sinking and then dropping it frees a body that is
    // never sent.
    if (body) g_variant_unref(g_variant_ref_sink(body));
    return failure;
  }
  GDBusMessage* message = g_dbus_message_new_method_call(serviceName().c_str(), kPath, kInterface, method);
  if (body) g_dbus_message_set_body(message, body);
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, &error);
  g_object_unref(message);
  if (!reply) return errorOf(error);
  // A reply can itself be a D-Bus error message; this turns it into a GError and reports it as a
  // failure.
  if (g_dbus_message_to_gerror(reply, &error)) {
    g_object_unref(reply);
    return errorOf(error);
  }
  GVariant* result = g_dbus_message_get_body(reply);
  // The body belongs to the reply, so it gets its own reference before the reply is released; the
  // caller must unref it.
  if (result) g_variant_ref(result);
  std::string sender = g_dbus_message_get_sender(reply) ? g_dbus_message_get_sender(reply) : "";
  g_object_unref(reply);
  return std::pair{result, std::move(sender)};
}

}  // namespace

DesktopNotifications& DesktopNotifications::shared() {
  static DesktopNotifications* instance = new DesktopNotifications();
  return *instance;
}

std::variant<DesktopNotifications::Shown, NotificationError> DesktopNotifications::notify(const Message& m) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : m.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Either the hint to stay silent or a named sound is sent, never both.
  if (m.suppressSound) {
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  } else {
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  }
  if (!m.imagePath.empty()) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(m.imagePath.c_str()));
  // Texts that aren't UTF-8 can't go on the bus; the service gets them with the bad bytes replaced.
  auto valid = [](const std::string& text) {
    gchar* fixed = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
  };
  // Arguments in order: app name, replaces id, an empty icon, summary, body, actions as flat
  // key-label pairs, hints, and -1 for the server's default timeout.
  GVariant* body = g_variant_new("(susssasa{sv}i)", valid(m.appName).c_str(), m.replaces, "",
                                 valid(m.summary).c_str(), valid(m.body).c_str(), &actions, &hints, -1);
  auto answer = call("Notify", body);
  if (auto* error = std::get_if<NotificationError>(&answer)) return *error;
  auto [result, sender] = std::get<0>(answer);
  Shown shown;
  shown.sender = sender;
  // A reply not shaped (u) is an error even after a successful call, and the body's reference is
  // dropped either way.
  bool typed = result && g_variant_is_of_type(result, G_VARIANT_TYPE("(u)"));
  if (typed) g_variant_get(result, "(u)", &shown.id);
  if (result) g_variant_unref(result);
  if (!typed) return NotificationError{"org.freedesktop.DBus.Error.InvalidSignature", 0, "unexpected reply"};
  return shown;
}

void DesktopNotifications::close(uint32_t id) {
  auto answer = call("CloseNotification", g_variant_new("(u)", id));
  // Failures are ignored; only a successful reply's body needs releasing.
  if (auto* reply = std::get_if<0>(&answer); reply && reply->first) g_variant_unref(reply->first);
}

bool DesktopNotifications::reachable() {
  auto answer = call("GetServerInformation", nullptr);
  auto* reply = std::get_if<0>(&answer);
  if (!reply) return false;
  if (reply->first) g_variant_unref(reply->first);
  return true;
}

void DesktopNotifications::onEvent(std::function<void(const Event&)> handler) {
  {
    std::lock_guard guard(gLock);
    gHandler = std::move(handler);
  }
  // Connecting here starts the signal thread even if no call has been made yet.
  bus(nullptr);
}

}  // namespace notifications
