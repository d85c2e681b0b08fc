/*
 * Shows one symbol in one of two ways. Normally an image view displays it. When the view's density
 * (window backing scale times interface scale) differs from the window's backing scale, a glyph
 * layer shows a bitmap drawn here instead. update() rebuilds the image from name and point size,
 * then calls placeImageView() and render(). Both use centredImageRect(), which scales the image
 * down to fit and, with centresInk, shifts it by an ink offset that SymbolInk measures from a
 * rasterised copy and a process-wide cache keeps. Layout, resizing, moving to a window and
 * interface-scale notifications run these steps again.
 */
#include "shell/views/symbol_view.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

// dynamic_cast to a reference throws std::bad_cast if the object is not a SymbolView.
SymbolView& symbol(runtime::Object& o) { return dynamic_cast<SymbolView&>(o); }

std::map<std::string, appkit::NSPoint>& inkOffsets() {
  // Allocated and never freed, so it stays valid for the whole process and is shared by every
  // SymbolView; entries are never removed.
  static auto* cache = new std::map<std::string, appkit::NSPoint>();
  return *cache;
}

appkit::CGImageRef bitmapOf(const appkit::NSImage& image, uint32_t pw, uint32_t ph) { return image.cgImage(pw, ph); }

}  // namespace

std::optional<SymbolInk::Edges> SymbolInk::inkEdges(const uint8_t* bytes, uint32_t wide, uint32_t high,
                                                    size_t bytesPerRow) {
  // Each entry holds the strongest alpha found in that column or row.
  std::vector<double> columns(wide, 0), rows(high, 0);
  for (uint32_t y = 0; y < high; ++y)
    for (uint32_t x = 0; x < wide; ++x) {
      // Assumes four bytes per pixel with alpha last.
      double alpha = bytes[y * bytesPerRow + x * 4 + 3] / 255.0;
      columns[x] = std::max(columns[x], alpha);
      rows[y] = std::max(rows[y], alpha);
    }
  auto first = [](const std::vector<double>& m) {
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i] > 0) return static_cast<long>(i);
    return -1L;
  };
  auto last = [](const std::vector<double>& m) {
    for (size_t i = m.size(); i-- > 0;)
      if (m[i] > 0) return static_cast<long>(i);
    return -1L;
  };
  long l = first(columns), r = last(columns), t = first(rows), b = last(rows);
  // No column with ink means no row with ink either, so a fully transparent bitmap has no edges.
  if (l < 0 || t < 0) return std::nullopt;
  // A partly covered edge pixel counts by its alpha. In a 20-pixel-wide bitmap, ink first at
  // column 3 with alpha 0.5 gives a left distance of 3.5, and last ink at column 17 with alpha 1
  // gives a right distance of 2.
  return Edges{l + 1 - columns[l], double(wide) - r - columns[r], t + 1 - rows[t], double(high) - b - rows[b]};
}

appkit::NSPoint SymbolInk::offset(const appkit::NSImage& image, double density) {
  double w = image.size().width, h = image.size().height;
  // Measured at device resolution; an empty image or a zero density gives no offset.
  auto pw = static_cast<uint32_t>(std::ceil(density * w)), ph = static_cast<uint32_t>(std::ceil(density * h));
  if (pw == 0 || ph == 0) return {0, 0};
  appkit::CGImageRef bitmap = bitmapOf(image, pw, ph);
  if (!bitmap) return {0, 0};
  auto edges = inkEdges(bitmap->pixels().data(), bitmap->width(), bitmap->height(), size_t(bitmap->width()) * 4);
  if (!edges) return {0, 0};
  // Half the difference of opposite margins is how far the image must move to centre its ink,
  // converted from pixels to points. Margins of 4 on the left and 6 on the right, on a 28-pixel
  // bitmap of a 14-point image, give (6 − 4) × 0.5 × 14 / 28 = 0.5 points to the right. The y
  // value is positive when the margin at row 0 is the larger one.
  return {(edges->right - edges->left) * 0.5 * w / pw, (edges->top - edges->bottom) * 0.5 * h / ph};
}

runtime::Class& SymbolView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoSymbol", &modules::ReactView::runtimeClass());
    // Hit testing always returns no view, so clicks go to the views behind.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::layout, o);
      symbol(o).placeImageView();
    });
    // Unlike layout, a size change also redraws, since the rendered bitmap covers exactly the
    // frame's pixels.
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      symbol(o).placeImageView();
      symbol(o).render();
    });
    // Rendering depends on the window and its backing scale, so it runs again whenever the view
    // changes window.
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      symbol(o).render();
    });
    return c;
  }();
  return cls;
}

SymbolView::SymbolView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), imageView(appkit::NSImageView::make()),
      glyph(std::make_shared<appkit::CALayer>()) {
  setWantsLayer(true);
  // Scales the symbol down to fit, never up.
  imageView->imageScaling = appkit::NSImageScaling::proportionallyDown;
  imageView->translatesAutoresizingMaskIntoConstraints = false;
  // The bitmap is stretched to the layer's frame, which render() sets to the bitmap's own extent.
  glyph->contentsGravity = "resize";
  auto& centre = foundation::NotificationCenter::defaultCenter();
  for (const char* name : {"VeltoInterfaceScaleDidChange", "VeltoInterfaceScaleDidSettle"})
    tokens_.push_back(centre.addObserver(name, nullptr, [this](const foundation::Notification&) { update(); }));
  // Builds the image for the default name and size before any prop arrives.
  update();
}

void SymbolView::didMake() {
  addSubview(imageView);
}

SymbolView::~SymbolView() {
  for (auto token : tokens_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

void SymbolView::update() {
  // Symbol weights ("light" … "bold") don't exist in the desktop's symbolic icons.
  image = appkit::NSImage::systemSymbol(name, pointSize);
  // The image view and its placement are refreshed together, since a new name or size changes the
  // image's size.
  imageView->image = image;
  placeImageView();
  render();
}

std::optional<appkit::NSRect> SymbolView::centredImageRect() {
  if (!image) return std::nullopt;
  double w = image->size().width, h = image->size().height;
  appkit::NSRect b = bounds();
  // The negated comparisons also reject NaN; with no usable size, the callers fall back to the
  // bounds.
  if (!(b.size.width > 0) || !(b.size.height > 0) || !(w > 0) || !(h > 0)) return std::nullopt;
  appkit::NSPoint d = centresInk ? inkOffset(*image) : appkit::NSPoint{0, 0};
  // The factor never exceeds 1 and fits both directions: bounds of 20 × 10 and a 16 × 16 image
  // give min(1, 1.25, 0.625) = 0.625, a 10 × 10 rect at x = 5, y = 0.
  double s = std::min({1.0, b.size.width / w, b.size.height / h});
  // The ink offset's y is in upward coordinates, so flipped views negate it; both parts scale with
  // the image.
  double dy = isFlipped() ? -d.y : d.y;
  return appkit::NSRect{{b.origin.x + b.size.width / 2 - w * s / 2 + d.x * s, b.origin.y + b.size.height / 2 - h * s / 2 + dy * s},
                        {w * s, h * s}};
}

void SymbolView::placeImageView() {
  std::optional<appkit::NSRect> rect = centredImageRect();
  if (!rect) {
    // Without a rect, the image view covers the bounds and its own scaling places the image.
    imageView->setFrame(bounds());
    return;
  }
  double scale = density(*this);
  // The origin is rounded to whole device pixels while the size stays as computed: at scale 2, x =
  // 5.3 becomes round(10.6) / 2 = 5.5.
  auto snap = [scale](double v) { return std::round(v * scale) / scale; };
  imageView->setFrame({{snap(rect->origin.x), snap(rect->origin.y)}, rect->size});
}

appkit::NSPoint SymbolView::inkOffset(const appkit::NSImage& of) {
  // Densities below 1 are measured at 1.
  double d = std::max(density(*this), 1.0);
  char sizeText[32], densityText[32];
  std::snprintf(sizeText, sizeof sizeText, "%g", pointSize);
  std::snprintf(densityText, sizeof densityText, "%g", d);
  // The key holds every input the lookup uses. "%g" gives each number a single text, so equal
  // values share an entry.
  std::string key = name + " " + sizeText + " " + weight + " " + densityText;
  auto found = inkOffsets().find(key);
  if (found != inkOffsets().end()) return found->second;
  // Every result is stored, including the (0, 0) of a failed measurement, so each key is measured
  // only once.
  return inkOffsets()[key] = SymbolInk::offset(of, d);
}

size_t SymbolView::cachedInkOffsets() { return inkOffsets().size(); }

void SymbolView::render() {
  auto backing = layer();
  if (!backing) return;
  withoutActions([&] {
    if (glyph->superlayer() != backing) backing->addSublayer(glyph);
    appkit::WindowRef w = window();
    // Outside a window there is no backing scale to compare, so the image view shows the symbol
    // and the glyph stays empty.
    if (!w) {
      imageView->setHidden(false);
      glyph->contents = nullptr;
      return;
    }
    double d = density(*this);
    // density() is the backing scale times the interface scale, so the two differ when the
    // interface scale is not 1 (beyond 0.001). In that case the image view hides and the symbol is
    // drawn here.
    bool differ = std::abs(d - w->backingScaleFactor()) >= 0.001;
    imageView->setHidden(differ);
    // Cleared before any early return, so no stale bitmap outlives a change.
    glyph->contents = nullptr;
    if (!differ) return;
    std::optional<appkit::NSRect> rect = centredImageRect();
    if (!image || !rect) return;
    // The rect is widened outward to the device-pixel grid so the bitmap covers whole pixels. At d
    // = 3, x = 5.1 becomes floor(15.3) / 3 = 5, and a right edge of 9.3 becomes ceil(27.9) / 3 ≈
    // 9.333.
    double x0 = std::floor(rect->origin.x * d) / d, y0 = std::floor(rect->origin.y * d) / d;
    double x1 = std::ceil((rect->origin.x + rect->size.width) * d) / d;
    double y1 = std::ceil((rect->origin.y + rect->size.height) * d) / d;
    appkit::NSRect aligned{{x0, y0}, {x1 - x0, y1 - y0}};
    auto pw = static_cast<uint32_t>(std::round(aligned.size.width * d));
    auto ph = static_cast<uint32_t>(std::round(aligned.size.height * d));
    if (pw == 0 || ph == 0) return;
    // Without a tint, the label colour of the view's appearance is used.
    appkit::CGColor colour = tint.value_or(labelColor(*this));
    // The symbol is rasterised at the rect's own device size, rounded up, and then placed inside
    // the aligned bitmap.
    appkit::CGImageRef picture = image->cgImage(static_cast<uint32_t>(std::ceil(rect->size.width * d)),
                                                static_cast<uint32_t>(std::ceil(rect->size.height * d)));
    if (!picture) return;
    double ox = rect->origin.x - aligned.origin.x;
    // Cairo's y runs downward, so in an unflipped view the offset is measured from the aligned
    // rect's top edge instead of its bottom.
    double oy = isFlipped() ? rect->origin.y - aligned.origin.y : aligned.origin.y + aligned.size.height - (rect->origin.y + rect->size.height);
    appkit::CGImageRef bitmap = drawWithCairo(pw, ph, [&](cairo_t* cr) {
      // The symbol's own pixels painted in the colour at full strength; the layer's opacity
      // carries the colour's alpha.
      std::vector<uint8_t> argb(size_t(picture->width()) * picture->height() * 4);
      for (size_t i = 0; i < size_t(picture->width()) * picture->height(); ++i) {
        const uint8_t* p = &picture->pixels()[i * 4];
        uint32_t a = p[3];
        // Each pixel keeps only the symbol's alpha and takes the colour's channels premultiplied
        // by it. It is stored as a native-endian 32-bit word, the layout CAIRO_FORMAT_ARGB32
        // reads.
        uint32_t v = (a << 24) | (uint32_t(colour.red * a) << 16) | (uint32_t(colour.green * a) << 8) | uint32_t(colour.blue * a);
        std::memcpy(&argb[i * 4], &v, 4);
      }
      cairo_surface_t* s = cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32,
                                                               int(picture->width()), int(picture->height()),
                                                               int(picture->width()) * 4);
      // The three transforms map points to bitmap pixels, move the symbol to its place inside the
      // aligned rect, and shrink the picture's pixels to the rect's points.
      cairo_scale(cr, pw / aligned.size.width, ph / aligned.size.height);
      cairo_translate(cr, ox, oy);
      cairo_scale(cr, rect->size.width / picture->width(), rect->size.height / picture->height());
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(s);
    });
    if (!bitmap) return;
    glyph->frame = aligned;
    // Pixels per point of the bitmap, matching the density it was drawn at.
    glyph->contentsScale = pw / aligned.size.width;
    // The colour's alpha goes here, since the pixels carry the colour at full strength.
    glyph->opacity = colour.alpha;
    glyph->contents = bitmap;
  });
}

modules::ModuleDefinition SymbolModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoSymbol");
  d.view<SymbolView>([](modules::ViewBuilder<SymbolView>& v) {
    // Name, size and weight rebuild the image through update(); colour and centresInk only need
    // new placement or drawing.
    v.prop("name", [](SymbolView& s, std::string value) { s.name = std::move(value), s.update(); })
        .prop("size", [](SymbolView& s, double value) { s.pointSize = value, s.update(); })
        .prop("weight", [](SymbolView& s, std::string value) { s.weight = std::move(value), s.update(); })
        .prop("color", [](SymbolView& s, std::string hex) {
          // A text that is not a hex colour clears the tint, which falls back to the label colour.
          s.tint = colorFromHex(hex);
          s.imageView->contentTintColor = s.tint;
          s.render();
        })
        .prop("centresInk", [](SymbolView& s, bool on) {
          s.centresInk = on;
          s.placeImageView();
          s.render();
        });
  });
  return d;
}

}  // namespace views
