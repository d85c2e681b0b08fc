/*
 * Draws and drives a menu row that keeps the menu open when clicked. The runtime class adds four
 * handlers to the view class. One rebuilds the tracking area, two toggle `highlighted` on pointer
 * entry and exit and ask for a redraw, and mouse-up posts a `menu.pick` command for enabled rows.
 * `draw` works in two passes: it first paints an optional accent rounded rectangle straight into
 * the context. It then renders the title and check mark into a separate mask, whose alpha blends
 * the text colour from `look()` over the context. `width` and `rowHeight` give the sizes used to
 * lay the row out.
 */
#include "shell/menus/keep_open_menu_row.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/menu.h"
#include "shell/menus/menu_swatch.h"
#include "shell/shell_events.h"

namespace {

// The accent fill starts this many points in from each side, so a 200-point row gets a
// 190-point-wide highlight.
constexpr double kHighlightInset = 5;
constexpr double kCornerRadius = 6;
// Opaque colour used only for the highlight fill; `fillRounded` ignores its alpha and always
// writes 255.
const appkit::CGColor kAccent{0, 0.478, 1, 1};

// The colour drawn where the mask (text drawn in black) has coverage.
void tint(appkit::CGBitmapContext& target, const appkit::CGBitmapContext& mask, appkit::CGColor colour) {
  // Treats both buffers as 4 bytes a pixel and reads only the mask's fourth byte as coverage. The
  // mask must be at least as large as the target, which `draw` guarantees by sizing it from the
  // context. Coverage 255 gives the full colour, 0 leaves the pixel unchanged and 128 blends about
  // halfway.
  for (size_t i = 0; i < size_t(target.width()) * target.height(); ++i)
    MenuSwatch::blend(target.data() + i * 4, colour, mask.data()[i * 4 + 3] / 255.0);
}

// A rounded rectangle (pixels) filled with an opaque colour.
void fillRounded(appkit::CGBitmapContext& context, appkit::NSRect r, double radius, appkit::CGColor colour) {
  // Tests every pixel of the context against the rectangle using the pixel's centre, so the cost
  // does not depend on the rectangle's size.
  for (uint32_t y = 0; y < context.height(); ++y) {
    for (uint32_t x = 0; x < context.width(); ++x) {
      double px = x + 0.5, py = y + 0.5;
      if (px < r.origin.x || px > r.origin.x + r.size.width || py < r.origin.y || py > r.origin.y + r.size.height) continue;
      // `dx` and `dy` are how far the pixel centre lies beyond an inner rectangle shrunk by the
      // radius; both are 0 away from the corners. For example, with origin x 10 and radius 12,
      // pixel x 12 has centre 12.5, so dx = 22 - 12.5 = 9.5.
      double dx = std::max({r.origin.x + radius - px, px - (r.origin.x + r.size.width - radius), 0.0});
      double dy = std::max({r.origin.y + radius - py, py - (r.origin.y + r.size.height - radius), 0.0});
      // Only corner pixels can fail this test; the cut is hard-edged, with no partial coverage.
      if (dx * dx + dy * dy > radius * radius) continue;
      uint8_t* p = context.data() + (size_t(y) * context.width() + x) * 4;
      // Overwrites the pixel with the opaque colour instead of blending it.
      p[0] = uint8_t(std::lround(colour.red * 255)), p[1] = uint8_t(std::lround(colour.green * 255));
      p[2] = uint8_t(std::lround(colour.blue * 255)), p[3] = 255;
    }
  }
}

}  // namespace

// The class is built once, on first call, as a subclass of the view class; every row instance
// shares it.
runtime::Class& KeepOpenMenuRow::runtimeClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("KeepOpenMenuRow", &appkit::NSView::runtimeClass());
    // Assumes every object receiving these selectors is a `KeepOpenMenuRow`.
    auto row = [](runtime::Object& o) -> KeepOpenMenuRow& { return static_cast<KeepOpenMenuRow&>(o); };
    c.method(appkit::sel::updateTrackingAreas, [row](runtime::Object& o) {
      KeepOpenMenuRow& self = row(o);
      // Drops earlier areas before adding one over the current bounds, so a resized row is tracked
      // over its new rect only.
      for (const auto& area : self.trackingAreas()) self.removeTrackingArea(area);
      self.addTrackingArea(std::make_shared<appkit::NSTrackingArea>(self.bounds(), kTrackingOptions, self.shared_from_this()));
    });
    c.method(appkit::sel::mouseEntered, [row](runtime::Object& o, const appkit::EventRef&) {
      KeepOpenMenuRow& self = row(o);
      // Repeated entry events cause no extra redraw.
      if (self.highlighted) return;
      self.highlighted = true;
      self.redraw();
    });
    c.method(appkit::sel::mouseExited, [row](runtime::Object& o, const appkit::EventRef&) {
      KeepOpenMenuRow& self = row(o);
      if (!self.highlighted) return;
      self.highlighted = false;
      self.redraw();
    });
    c.method(appkit::sel::mouseUp, [row](runtime::Object& o, const appkit::EventRef&) {
      KeepOpenMenuRow& self = row(o);
      // Disabled rows ignore clicks, although they still flip `highlighted`; `look()` shows no
      // accent for them.
      if (!self.enabled) return;
      // `windowId` is sent as an empty value, and nothing here closes the menu.
      ShellEvents::send(ShellEvents::Channel::command,
                        {{"command", velto::Value("menu.pick")}, {"arg", velto::Value(self.id)}, {"windowId", velto::Value()}});
    });
    return c;
  }();
  return cls;
}

KeepOpenMenuRow::KeepOpenMenuRow(std::string id, std::string title, bool checked, bool enabled)
    : appkit::NSView(runtimeClass()), id(std::move(id)), title(std::move(title)), checked(checked), enabled(enabled) {}

// Adds 30 points before the title (matching `kTitleX`) and 20 after, then rounds up to a whole
// point. For example, text 87.3 wide gives ceil(137.3) = 138.
double KeepOpenMenuRow::width(const std::string& title) {
  return std::ceil(appkit::sizeOfText(title, kFontSize).width + 30 + 20);
}

// Subtracting the one-row height from the two-row height cancels the menu's own padding, leaving
// one row. The lambda runs only on the first call.
double KeepOpenMenuRow::rowHeight() {
  static const double height = [] {
    auto menu = appkit::NSMenu::make();
    menu->addItem(appkit::NSMenuItem::make("M"));
    double one = menu->size().height;
    menu->addItem(appkit::NSMenuItem::make("M"));
    return menu->size().height - one;
  }();
  return height;
}

// The disabled case is checked first, so a disabled row under the pointer keeps its dim colour and
// gets no accent.
KeepOpenMenuRow::Look KeepOpenMenuRow::look() const {
  bool dark = MenuSwatch::drawsDark();
  if (!enabled) return {dark ? appkit::CGColor{1, 1, 1, 0.25} : appkit::CGColor{0, 0, 0, 0.25}, false};
  if (highlighted) return {appkit::CGColor{1, 1, 1, 1}, true};
  return {dark ? appkit::CGColor{1, 1, 1, 0.85} : appkit::CGColor{0, 0, 0, 0.85}, false};
}

void KeepOpenMenuRow::draw(appkit::CGBitmapContext& context, double scale) {
  // Cleared before the validity check, so an invalid context still counts as drawn.
  needsDisplay = false;
  if (!context.valid()) return;
  Look now = look();
  appkit::NSRect b = bounds();
  // Bounds are in points; the highlight is filled in pixels, hence the scaling.
  double height = b.size.height * scale;
  if (now.highlight) {
    fillRounded(context,
                appkit::NSRect::make(kHighlightInset * scale, 0, (b.size.width - 2 * kHighlightInset) * scale, height),
                kCornerRadius * scale, kAccent);
  }
  // The mask has the context's pixel size; `drawText` takes point positions plus `scale`.
  appkit::CGBitmapContext mask(context.width(), context.height());
  appkit::NSSize text = appkit::sizeOfText(title, kFontSize);
  // Centres the title vertically: a 22-point row with 17-point text puts it at y 2.5.
  mask.drawText(title, kFontSize, appkit::NSPoint{kTitleX, (b.size.height - text.height) / 2}, scale);
  if (checked) {
    // The check mark at two points under the font, in the text colour, centred on its column.
    if (auto mark = appkit::NSImage::systemSymbol("checkmark", kFontSize - 2)) {
      // Centres the mark on `kCheckCentreX`: an 11-point-wide mark sits at x 17.5 - 5.5 = 12
      // points, then scaled. If the symbol is unavailable, no mark is drawn.
      appkit::NSSize s = mark->size();
      mark->drawInRect(mask, appkit::NSRect::make((kCheckCentreX - s.width / 2) * scale, (b.size.height - s.height) / 2 * scale,
                                                  s.width * scale, s.height * scale));
    }
  }
  // A single tint colours the title and the check mark together with the state's text colour.
  tint(context, mask, now.text);
}
