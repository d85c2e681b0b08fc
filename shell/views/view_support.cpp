/*
 * Shared helpers for the native views. They cover how many device pixels a point covers (backing
 * scale times the host's interface scale), colours from hex text and from the appearance, and
 * drawing with cairo into RGBA bitmaps. They also turn the path type into cairo paths and find
 * which window and view an event lands on. drawWithCairo(), addPath() and scaledPath() let a view
 * describe a shape once and rasterise it at its density, while placeOfEvent() followed by
 * hitInWindow() goes from an event to the view under it. The rest installs event monitors once per
 * application and defines panel window classes that cannot take focus.
 */
#include "shell/views/view_support.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pages/rgba.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "shell/services/app_host.h"
#include "shell/services/services_host.h"

namespace views {

// An absent or non-positive scale counts as 1.
double interfaceScale() {
  auto host = services::AppHost::current();
  double scale = host.interfaceScale ? host.interfaceScale() : 1;
  return scale > 0 ? scale : 1;
}

// False when the host offers no background callback.
bool backgroundInstance() {
  auto host = services::ServicesHost::current();
  return host.background && host.background();
}

double density(const appkit::NSView& view) {
  // In a window, a point covers backing scale × interface scale pixels, for example 2 × 1.25 =
  // 2.5. Without a window, the main screen's backing scale is used without the interface scale,
  // and 2 when there is no screen either.
  if (appkit::WindowRef window = view.window()) return window->backingScaleFactor() * interfaceScale();
  if (appkit::ScreenRef screen = appkit::NSScreen::mainScreen()) return screen->backingScaleFactor();
  return 2;
}

std::optional<appkit::CGColor> colorFromHex(std::string_view text) {
  std::optional<pages::RGBA> rgba = pages::RGBA::fromHex(text);
  if (!rgba) return std::nullopt;
  return appkit::CGColor{rgba->red, rgba->green, rgba->blue, rgba->alpha};
}

// Only the exact dark aqua appearance name counts as dark.
bool isDark(const appkit::NSView& view) { return view.effectiveAppearance() == appkit::NSAppearanceNameDarkAqua; }

appkit::CGColor windowBackground(const appkit::NSWindow& window, bool dark) {
  if (window.backgroundColor) return window.backgroundColor(dark);
  // Fixed greys are used when the window supplies no background colour callback.
  return dark ? appkit::CGColor{0.196, 0.196, 0.196, 1} : appkit::CGColor{0.925, 0.925, 0.925, 1};
}

appkit::CGColor labelColor(const appkit::NSView& view, bool secondary) {
  // The system's label colours: near black on light, near white on dark; the secondary one
  // at half strength.
  double level = isDark(view) ? 1 : 0;
  // Secondary text is slightly stronger on dark (0.55) than on light (0.5).
  double alpha = isDark(view) ? (secondary ? 0.55 : 0.85) : (secondary ? 0.5 : 0.85);
  return {level, level, level, alpha};
}

appkit::CGImageRef drawWithCairo(uint32_t width, uint32_t height, const std::function<void(cairo_t*)>& draw) {
  // A size of zero or more than 16384 pixels in either direction returns null without calling
  // draw.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                        static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  // Flushed so all pending drawing is in the memory read below.
  cairo_surface_flush(surface);
  // Cairo keeps premultiplied pixels as native-endian 32-bit ARGB; bitmaps here are R, G, B, A bytes.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t y = 0; y < height; ++y) {
    // Rows are a stride apart, which may be more than width × 4 bytes.
    const uint8_t* row = data + size_t(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t argb;
      std::memcpy(&argb, row + x * 4, 4);
      uint8_t* out = &pixels[(size_t(y) * width + x) * 4];
      // The bytes are only reordered; the values stay premultiplied by alpha.
      out[0] = uint8_t(argb >> 16), out[1] = uint8_t(argb >> 8), out[2] = uint8_t(argb), out[3] = uint8_t(argb >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return std::make_shared<appkit::CGImage>(width, height, std::move(pixels));
}

runtime::Class& unfocusedPanelClass(const std::string& name) {
  // A class already defined under that name is returned as is, so repeated calls share one class.
  if (runtime::Class* made = runtime::Class::named(name)) return *made;
  runtime::Class& c = runtime::Class::define(name, &appkit::NSWindow::runtimeClass());
  // Windows of this class never become key or main, so showing them leaves focus where it was.
  c.method(appkit::sel::canBecomeKeyWindow, [](runtime::Object&) { return false; });
  c.method(appkit::sel::canBecomeMainWindow, [](runtime::Object&) { return false; });
  return c;
}

void withoutActions(const std::function<void()>& change) {
  appkit::CATransaction::begin();
  // Implicit animations are off for every layer change inside `change`, and commit applies the
  // changes together.
  appkit::CATransaction::setDisableActions(true);
  change();
  appkit::CATransaction::commit();
}

void monitorOncePerApplication(std::weak_ptr<appkit::NSApplication>& installedIn, uint64_t mask,
                               appkit::NSApplication::Monitor handler) {
  auto app = appkit::NSApplication::sharedRef();
  // installedIn remembers which application got the monitor. A second call for the same
  // application does nothing, while a new or replaced application, or an expired pointer, gets a
  // fresh monitor.
  if (installedIn.lock() == app) return;
  installedIn = app;
  app->addLocalMonitorForEventsMatchingMask(mask, std::move(handler));
}

EventPlace placeOfEvent(const appkit::NSEvent& event) {
  // Window number 0 means the event belongs to no window, and its location is then taken as a
  // screen point.
  if (event.windowNumber() != 0) {
    if (appkit::WindowRef window = appkit::NSWindow::withNumber(event.windowNumber()))
      return {window, event.locationInWindow()};
  }
  appkit::NSPoint screen = event.locationInWindow();
  for (const appkit::WindowRef& window : appkit::NSApplication::shared().orderedWindows()) {
    appkit::NSRect f = window->frame();
    // The first visible window, in the order the application lists them, whose frame holds the
    // point wins. Frames include their left and bottom edges but not their right and top edges.
    if (window->isVisible() && screen.x >= f.origin.x && screen.x < f.origin.x + f.size.width &&
        screen.y >= f.origin.y && screen.y < f.origin.y + f.size.height)
      return {window, window->convertPointFromScreen(screen)};
  }
  // With no window, the point stays in screen coordinates.
  return {nullptr, screen};
}

appkit::ViewRef hitInWindow(const appkit::WindowRef& window, appkit::NSPoint location) {
  if (!window) return nullptr;
  appkit::ViewRef frameView = window->frameView();
  if (!frameView) return nullptr;
  // The hit test starts at the window's frame view, with the window-relative location.
  return frameView->hitTest(location);
}

}  // namespace views

namespace views {
std::shared_ptr<runtime::Observation> observeAppearance(std::function<void()> changed) {
  return appkit::NSApplication::shared().observe("effectiveAppearance", std::move(changed));
}
}  // namespace views

namespace views {
namespace {

void roundedRectPath(cairo_t* cr, appkit::NSRect r, double radius) {
  // The radius is limited to half the shorter side: 100 × 40 with radius 30 draws radius 20, a
  // pill.
  radius = std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2);
  double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  // A new sub-path keeps the outline from joining any earlier current point.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// An arc of `radius` tangent to the line from the current point to `a` and to the line from `a`
// to `b`, joined to the current point by a line, as Core Graphics' arc-to-point draws it.
void arcTo(cairo_t* cr, appkit::NSPoint a, appkit::NSPoint b, double radius) {
  double x0, y0;
  // As in Core Graphics, with no current point the call only moves to `a`.
  if (!cairo_has_current_point(cr)) {
    cairo_move_to(cr, a.x, a.y);
    return;
  }
  cairo_get_current_point(cr, &x0, &y0);
  double ux = x0 - a.x, uy = y0 - a.y, vx = b.x - a.x, vy = b.y - a.y;
  double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  // Degenerate inputs fall back to a straight line to the corner.
  if (lu == 0 || lv == 0 || radius <= 0) {
    cairo_line_to(cr, a.x, a.y);
    return;
  }
  ux /= lu, uy /= lu, vx /= lv, vy /= lv;
  double cosine = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
  double angle = std::acos(cosine);
  // When both lines point the same way or exactly opposite ways, there is no corner to round.
  if (angle < 1e-9 || std::abs(angle - M_PI) < 1e-9) {
    cairo_line_to(cr, a.x, a.y);
    return;
  }
  // The arc touches each line at radius / tan(θ/2) from the corner, and its centre lies on the
  // bisector at radius / sin(θ/2). For a right angle and radius 4, these are 4 and about 5.66.
  double tangent = radius / std::tan(angle / 2);
  appkit::NSPoint t0{a.x + ux * tangent, a.y + uy * tangent}, t1{a.x + vx * tangent, a.y + vy * tangent};
  double bx = ux + vx, by = uy + vy, lb = std::hypot(bx, by);
  double d = radius / std::sin(angle / 2);
  appkit::NSPoint c{a.x + bx / lb * d, a.y + by / lb * d};
  double start = std::atan2(t0.y - c.y, t0.x - c.x), end = std::atan2(t1.y - c.y, t1.x - c.x);
  cairo_line_to(cr, t0.x, t0.y);
  double cross = ux * vy - uy * vx;
  // The sign of the cross product tells which way the corner turns and picks cairo's increasing-
  // or decreasing-angle arc to match.
  if (cross < 0) {
    cairo_arc(cr, c.x, c.y, radius, start, end);
  } else {
    cairo_arc_negative(cr, c.x, c.y, radius, start, end);
  }
}

}  // namespace

void addPath(cairo_t* cr, const appkit::CGPath& path) {
  for (const auto& e : path.elements) {
    // The unit circle is scaled into the ellipse's rect. Cairo stores path points in device space,
    // so the shape keeps the transform after cairo_restore resets the matrix.
    if (e.ellipse) {
      cairo_save(cr);
      cairo_translate(cr, e.rect.origin.x + e.rect.size.width / 2, e.rect.origin.y + e.rect.size.height / 2);
      cairo_scale(cr, e.rect.size.width / 2, e.rect.size.height / 2);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_close_path(cr);
      cairo_restore(cr);
    } else {
      roundedRectPath(cr, e.rect, e.cornerRadius);
    }
  }
  // Elements are added before commands, each element as its own closed sub-path.
  for (const auto& c : path.commands) {
    switch (c.op) {
      case appkit::CGPath::Command::move: cairo_move_to(cr, c.a.x, c.a.y); break;
      case appkit::CGPath::Command::line: cairo_line_to(cr, c.a.x, c.a.y); break;
      case appkit::CGPath::Command::quad: {
        double x0 = c.a.x, y0 = c.a.y;
        if (cairo_has_current_point(cr)) cairo_get_current_point(cr, &x0, &y0);
        // A quadratic curve becomes a cubic whose control points lie two thirds of the way from
        // each end toward the quadratic's control point. With no current point, the curve starts
        // at that control point.
        cairo_curve_to(cr, x0 + 2.0 / 3 * (c.a.x - x0), y0 + 2.0 / 3 * (c.a.y - y0), c.b.x + 2.0 / 3 * (c.a.x - c.b.x),
                       c.b.y + 2.0 / 3 * (c.a.y - c.b.y), c.b.x, c.b.y);
        break;
      }
      case appkit::CGPath::Command::arcTo: arcTo(cr, c.a, c.b, c.radius); break;
      case appkit::CGPath::Command::close: cairo_close_path(cr); break;
    }
  }
}

appkit::CGPath scaledPath(const appkit::CGPath& path, double sx, double sy) {
  // Works on a copy, so the argument is left unchanged.
  appkit::CGPath out = path;
  auto scale = [&](appkit::NSPoint& p) { p.x *= sx, p.y *= sy; };
  for (auto& e : out.elements) {
    e.rect = {{e.rect.origin.x * sx, e.rect.origin.y * sy}, {e.rect.size.width * sx, e.rect.size.height * sy}};
    // Radii scale by the smaller factor so corners stay circular: sx = 2 and sy = 0.5 halve them.
    e.cornerRadius *= std::min(sx, sy);
  }
  for (auto& c : out.commands) {
    scale(c.a);
    scale(c.b);
    c.radius *= std::min(sx, sy);
  }
  return out;
}

}  // namespace views
