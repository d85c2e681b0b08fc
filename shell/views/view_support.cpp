#include "shell/views/view_support.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "pages/rgba.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window.h"
#include "shell/services/app_host.h"
#include "shell/services/services_host.h"

namespace views {

double interfaceScale() {
  auto host = services::AppHost::current();
  double scale = host.interfaceScale ? host.interfaceScale() : 1;
  return scale > 0 ? scale : 1;
}

bool backgroundInstance() {
  auto host = services::ServicesHost::current();
  return host.background && host.background();
}

double density(const appkit::NSView& view) {
  if (appkit::WindowRef window = view.window()) return window->backingScaleFactor() * interfaceScale();
  if (appkit::ScreenRef screen = appkit::NSScreen::mainScreen()) return screen->backingScaleFactor();
  return 2;
}

std::optional<appkit::CGColor> colorFromHex(std::string_view text) {
  std::optional<pages::RGBA> rgba = pages::RGBA::fromHex(text);
  if (!rgba) return std::nullopt;
  return appkit::CGColor{rgba->red, rgba->green, rgba->blue, rgba->alpha};
}

bool isDark(const appkit::NSView& view) { return view.effectiveAppearance() == appkit::NSAppearanceNameDarkAqua; }

appkit::CGColor labelColor(const appkit::NSView& view, bool secondary) {
  // The system's label colours: near black on light, near white on dark; the secondary one
  // at half strength.
  double level = isDark(view) ? 1 : 0;
  double alpha = isDark(view) ? (secondary ? 0.55 : 0.85) : (secondary ? 0.5 : 0.85);
  return {level, level, level, alpha};
}

appkit::CGImageRef drawWithCairo(uint32_t width, uint32_t height, const std::function<void(cairo_t*)>& draw) {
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
  cairo_surface_flush(surface);
  // Cairo keeps premultiplied pixels as native-endian 32-bit ARGB; bitmaps here are R, G, B, A bytes.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = data + size_t(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t argb;
      std::memcpy(&argb, row + x * 4, 4);
      uint8_t* out = &pixels[(size_t(y) * width + x) * 4];
      out[0] = uint8_t(argb >> 16), out[1] = uint8_t(argb >> 8), out[2] = uint8_t(argb), out[3] = uint8_t(argb >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return std::make_shared<appkit::CGImage>(width, height, std::move(pixels));
}

void withoutActions(const std::function<void()>& change) {
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  change();
  appkit::CATransaction::commit();
}

EventPlace placeOfEvent(const appkit::NSEvent& event) {
  if (event.windowNumber() != 0) {
    if (appkit::WindowRef window = appkit::NSWindow::withNumber(event.windowNumber()))
      return {window, event.locationInWindow()};
  }
  appkit::NSPoint screen = event.locationInWindow();
  for (const appkit::WindowRef& window : appkit::NSApplication::shared().orderedWindows()) {
    appkit::NSRect f = window->frame();
    if (window->isVisible() && screen.x >= f.origin.x && screen.x < f.origin.x + f.size.width &&
        screen.y >= f.origin.y && screen.y < f.origin.y + f.size.height)
      return {window, window->convertPointFromScreen(screen)};
  }
  return {nullptr, screen};
}

appkit::ViewRef hitInWindow(const appkit::WindowRef& window, appkit::NSPoint location) {
  if (!window) return nullptr;
  appkit::ViewRef frameView = window->frameView();
  if (!frameView) return nullptr;
  return frameView->hitTest(location);
}

}  // namespace views

namespace views {
std::shared_ptr<runtime::Observation> observeAppearance(std::function<void()> changed) {
  return appkit::NSApplication::shared().observe("effectiveAppearance", std::move(changed));
}
}  // namespace views
