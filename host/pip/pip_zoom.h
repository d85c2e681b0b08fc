// Zooming picture-in-picture windows: the per-window zoom object (continuous width and aspect,
// re-seeded when someone else moved the window, eased wheel steps), the test of which windows
// zoom, the setting that turns zooming off, and the routing of pinches and Command-scrolls to the
// window under the pointer, one window per pinch gesture. The cover window that a pinch would be
// shown through needs the window server's remote layer hosting, which Linux lacks: a pinch zooms
// the real window step by step, the path taken wherever no cover window can come up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/pip/zoom_geometry.h"
#include "platform/appkit/event.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"
#include "platform/runtime/object.h"

class VeltoPiPZoom {
 public:
  static std::shared_ptr<VeltoPiPZoom> forWindow(const appkit::WindowRef& window);
  static bool zooms(const appkit::WindowRef& window);
  static bool enabled();

  explicit VeltoPiPZoom(const appkit::WindowRef& window) : window_(window) {}
  ~VeltoPiPZoom();
  velto_pip_zoom::Size minSize() const;
  velto_pip_zoom::Size maxSize() const;
  velto_pip_zoom::Rect visible() const;
  void zoomBy(double factor, appkit::NSPoint pointer, bool ease);
  void step(double factor);

  // A pinch gesture on this window: no cover window comes up here, so its steps zoom the window.
  void pinchBegan();
  void pinchBy(double factor, appkit::NSPoint pointer);
  void pinchEnded();
  long pinchSession() const { return pinchSession_; }

  // Routing (class side).
  static bool handle(const appkit::EventRef& event, bool fromOtherApp = false);
  static bool anyZoomable();
  static appkit::WindowRef windowUnder(appkit::NSPoint pointer);
  static void yieldPinchOn(const appkit::WindowRef& window);
  static void dropStandInOn(const appkit::WindowRef& window);
  static velto::Value devLastPinch();
  // A synthetic pinch: total factor, steps and rate per second (the developer action "pinch:").
  static void devPinch(const appkit::WindowRef& window, const velto::Value::Array& args);
  // The refresh gaps of the frames the last synthetic pinch applied, and the window's alphas and
  // frames ("pinchStats"); the cover window's number, "?" as none comes up here ("standIn").
  static velto::Value devPinchStats(const appkit::WindowRef& window);
  static std::string devStandInWindow(const appkit::WindowRef& window);

 private:
  static bool route(const appkit::EventRef& event);
  static bool routePinch(const appkit::EventRef& event, bool fromOtherApp);
  std::weak_ptr<appkit::NSWindow> window_;
  appkit::NSRect last_;
  double width_ = 0, aspect_ = 0, target_ = 0;
  appkit::NSPoint pointer_;
  foundation::Timer ease_;
  long pinchSession_ = 0;
  std::vector<double> appliedAt_;  // media times of the frames a pinch applied, at most 4096
};
