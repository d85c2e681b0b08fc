/*
 * Reports the display's monitors from GDK and passes monitor changes to one stored handler.
 * `monitors` reads every monitor's geometry, work area, scale, model and refresh rate and puts the
 * primary monitor first. `onMonitorsChanged` stores the handler and connects the GDK signals once
 * the display is open; every signal calls `tell`, which runs whatever handler is current.
 */
#include "platform/display/monitors.h"

#include <gtk/gtk.h>

#include "platform/display/display.h"

namespace display {
namespace {

std::function<void()>& changedHandler() {
  // Allocated once and never freed, so the signal callbacks can always reach it.
  static auto* handler = new std::function<void()>();
  return *handler;
}

void tell() {
  if (changedHandler()) changedHandler()();
}

Monitor::Area areaOf(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

std::vector<Monitor> monitors() {
  std::vector<Monitor> list;
  if (!isOpen()) return list;
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return list;
  int count = gdk_display_get_n_monitors(shown);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(shown, i);
    if (!monitor) continue;
    Monitor m;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    m.geometry = areaOf(r);
    gdk_monitor_get_workarea(monitor, &r);
    m.workArea = areaOf(r);
    m.scaleFactor = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    m.name = model ? model : "";
    m.refreshMilliHertz = gdk_monitor_get_refresh_rate(monitor);
    // The primary monitor goes to the front and the rest keep GDK's order; for monitors A, B and C
    // with B primary, the list is B, A, C.
    if (gdk_monitor_is_primary(monitor)) list.insert(list.begin(), m);
    else list.push_back(m);
  }
  return list;
}

// Each call replaces the handler. The signals are connected only once, and only when the display
// is open; a call made before that stores the handler, and a later call after opening connects the
// signals.
void onMonitorsChanged(std::function<void()> changed) {
  static bool connected = false;
  changedHandler() = std::move(changed);
  if (connected || !isOpen()) return;
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return;
  connected = true;
  // The unary plus turns the capture-free lambda into a plain function pointer for G_CALLBACK.
  auto handler = G_CALLBACK(+[](GObject*, GdkMonitor*, gpointer) { tell(); });
  g_signal_connect(shown, "monitor-added", handler, nullptr);
  g_signal_connect(shown, "monitor-removed", handler, nullptr);
  if (GdkScreen* screen = gdk_display_get_default_screen(shown)) {
    // "monitors-changed" covers geometry changes of monitors that stay.
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer) { tell(); }), nullptr);
  }
}

}  // namespace display
