#include "platform/desktop/color_scheme.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "platform/foundation/dispatch.h"
#include "platform/glib/main_context.h"

namespace desktop {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
// A portal that is installed but can't start must not hold the launch for long.
constexpr int kPortalTimeoutMs = 1500;

struct State {
  bool looked = false;
  GDBusConnection* bus = nullptr;
  bool portal = false;
  GSettings* gnome = nullptr;
  guint subscription = 0;
  bool watching = false;
  std::function<void(ColorScheme)> changed;
};

State& state() {
  static auto* s = new State();
  return *s;
}

ColorScheme fromPortal(GVariant* value) {
  // The value may arrive boxed in one more variant (the older Read call).
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  ColorScheme scheme = ColorScheme::noPreference;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 n = g_variant_get_uint32(value);
    scheme = n == 1 ? ColorScheme::preferDark : n == 2 ? ColorScheme::preferLight : ColorScheme::noPreference;
  }
  if (value) g_variant_unref(value);
  return scheme;
}

std::optional<ColorScheme> readPortal(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, method,
                                                  g_variant_new("(ss)", kAppearance, kKey), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, &error);
    bool unknownMethod = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    if (error) g_error_free(error);
    if (reply) {
      GVariant* boxed = nullptr;
      g_variant_get(reply, "(v)", &boxed);
      g_variant_unref(reply);
      return fromPortal(boxed);
    }
    // Only an older portal without ReadOne is worth asking again.
    if (!unknownMethod) break;
  }
  return std::nullopt;
}

ColorScheme fromGnome(GSettings* settings) {
  gchar* text = g_settings_get_string(settings, kKey);
  std::string value = text ? text : "";
  g_free(text);
  return value == "prefer-dark" ? ColorScheme::preferDark
         : value == "prefer-light" ? ColorScheme::preferLight
                                   : ColorScheme::noPreference;
}

GSettings* openGnome() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeSchema, TRUE);
  if (!schema) return nullptr;
  bool has = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  return has ? g_settings_new(kGnomeSchema) : nullptr;
}

// Whether a session bus is there to ask: a named one, or the user bus of the runtime folder.
// Asking GIO without either would have it start a bus of its own.
bool sessionBus() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named && *named) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

// Finds the source once: the portal when it answers, else GNOME's setting; both need the bus
// (dconf's change notices come over it).
void look() {
  State& s = state();
  if (s.looked) return;
  s.looked = true;
  if (!sessionBus()) return;
  s.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (s.bus && readPortal(s.bus)) {
    s.portal = true;
    return;
  }
  s.gnome = openGnome();
}

void tell(ColorScheme scheme) {
  if (state().changed) state().changed(scheme);
}

void portalChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                   gpointer) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  bool ours = space && key && std::strcmp(space, kAppearance) == 0 && std::strcmp(key, kKey) == 0;
  if (!ours) {
    if (value) g_variant_unref(value);
    return;
  }
  tell(fromPortal(value));
}

void gnomeChanged(GSettings* settings, const gchar*, gpointer) { tell(fromGnome(settings)); }

}  // namespace

std::optional<ColorScheme> colorScheme() {
  dispatch::assertMainThread("desktop::colorScheme");
  look();
  State& s = state();
  if (s.portal) return readPortal(s.bus);
  if (s.gnome) return fromGnome(s.gnome);
  return std::nullopt;
}

void watchColorScheme(std::function<void(ColorScheme)> changed) {
  dispatch::assertMainThread("desktop::watchColorScheme");
  look();
  State& s = state();
  s.changed = std::move(changed);
  if (s.watching) return;
  s.watching = true;
  // The notices come through GLib's default context, driven from then on by the main run loop.
  if (s.portal || s.gnome) glib::driveDefaultContext();
  if (s.portal) {
    s.subscription = g_dbus_connection_signal_subscribe(s.bus, kPortal, kSettings, "SettingChanged", kPortalPath,
                                                        kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, portalChanged, nullptr,
                                                        nullptr);
  } else if (s.gnome) {
    // GSettings tells of changes only to a key that was read.
    fromGnome(s.gnome);
    g_signal_connect(s.gnome, "changed::color-scheme", G_CALLBACK(gnomeChanged), nullptr);
  } else {
    velto::log::line("[desktop] ",
                     std::string(sessionBus() ? "no colour scheme: neither the settings portal nor GNOME's interface "
                                              "settings answer"
                                            : "no colour scheme: there is no session bus") +
                         "; the appearance stays light",
                     velto::log::To::SystemLogAndStderr);
  }
}

}  // namespace desktop
