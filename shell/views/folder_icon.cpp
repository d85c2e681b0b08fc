/*
 * Draws a folder icon that opens and closes. FolderArt builds rear and front polygons,
 * interpolates each between its closed and open shape by an eased progress, and draws them with
 * Cairo into a bitmap. FolderIconView holds progress and an optional Motion: propsDidUpdate starts
 * a motion when "open" changes while shown, and redraw paints the end state, adding a discrete
 * contents animation of pre-rendered frames while a motion runs. Full open or close frame sets go
 * into a process-wide cache of at most 16 entries, with the oldest evicted first.
 */
#include "shell/views/folder_icon.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

FolderIconView& folder(runtime::Object& o) { return dynamic_cast<FolderIconView&>(o); }

using appkit::NSPoint;

// frames holds full-motion frame sets keyed by everything that shapes their pixels; order records
// insertion so the oldest key can be evicted.
struct MotionCache {
  std::map<std::string, std::vector<appkit::CGImageRef>> frames;
  std::vector<std::string> order;
};
MotionCache& cache() {
  static auto* c = new MotionCache();
  return *c;
}

// Each corner becomes a curve from a point on its incoming edge to a point on its outgoing edge.
// Each point sits min(radius, edge length / 3) from the corner, so two corners never consume more
// than two thirds of a shared edge. Example: a 12-unit edge with radius 8 cuts 4. A zero-length
// edge uses the corner itself.
void roundedPath(cairo_t* cr, const FolderArt::Polygon& points, double radius) {
  size_t n = points.size();
  cairo_new_path(cr);
  for (size_t i = 0; i < n; ++i) {
    NSPoint c = points[i], p = points[(i + n - 1) % n], q = points[(i + 1) % n];
    auto toward = [&](NSPoint other) {
      double dx = other.x - c.x, dy = other.y - c.y, len = std::hypot(dx, dy);
      if (len == 0) return c;
      double r = std::min(len / 3, radius) / len;
      return NSPoint{c.x + dx * r, c.y + dy * r};
    };
    NSPoint entry = toward(p), exit = toward(q);
    if (i == 0) {
      cairo_move_to(cr, entry.x, entry.y);
    } else {
      cairo_line_to(cr, entry.x, entry.y);
    }
    // A quadratic curve through the corner, as the cubic with the same shape.
    double x0 = entry.x, y0 = entry.y;
    cairo_curve_to(cr, x0 + 2.0 / 3 * (c.x - x0), y0 + 2.0 / 3 * (c.y - y0), exit.x + 2.0 / 3 * (c.x - exit.x),
                   exit.y + 2.0 / 3 * (c.y - exit.y), exit.x, exit.y);
  }
  cairo_close_path(cr);
}

void source(cairo_t* cr, const appkit::CGColor& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// Moves every edge of a rectangle to the nearest whole pixel at `scale`.
appkit::NSRect pixelAligned(appkit::NSRect r, double scale) {
  // Example: x 10.3, width 5, scale 2 gives x0 = round(20.6) / 2 = 10.5 and x1 = round(30.6) / 2 =
  // 15.5, so width stays 5.
  double x0 = std::round(r.origin.x * scale) / scale, y0 = std::round(r.origin.y * scale) / scale;
  double x1 = std::round((r.origin.x + r.size.width) * scale) / scale;
  double y1 = std::round((r.origin.y + r.size.height) * scale) / scale;
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// %g keeps six significant digits, so 2.0 becomes "2" and 88.5 becomes "88.5" in cache keys.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

// Each component is fixed to four decimals and joined with ";". Equal palettes give equal keys,
// and colours that differ below that precision share one.
std::string FolderPalette::artKey() const {
  std::string key;
  for (const appkit::CGColor* c : {&stroke, &face, &insideTop, &insideBottom}) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f,%.4f,%.4f,%.4f", c->red, c->green, c->blue, c->alpha);
    key += (key.empty() ? "" : ";") + std::string(text);
  }
  return key;
}

// Reads consecutive x,y pairs; a trailing odd value is dropped.
FolderArt::Polygon FolderArt::polygon(std::initializer_list<double> pairs) {
  Polygon out;
  for (auto it = pairs.begin(); it != pairs.end() && it + 1 != pairs.end(); it += 2) out.push_back({*it, *(it + 1)});
  return out;
}

// The shapes are in the art's own units, with the bottom at y 88. Each closed/open pair has the
// same vertex count, so mix pairs vertices one to one.
const FolderArt::Polygon& FolderArt::rearClosed() {
  static const Polygon p = polygon({26, 88, 26, 21, 30, 18, 54, 18, 66, 26, 92, 26, 96, 30, 96, 88});
  return p;
}
const FolderArt::Polygon& FolderArt::rearOpen() {
  static const Polygon p = polygon({31, 88, 15, 31, 19, 28, 37, 28, 47, 34, 67, 34, 71, 38, 91, 88});
  return p;
}
const FolderArt::Polygon& FolderArt::frontClosed() {
  static const Polygon p = polygon({26, 36, 96, 36, 96, 88, 26, 88});
  return p;
}
const FolderArt::Polygon& FolderArt::frontOpen() {
  static const Polygon p = polygon({48.61, 43, 106.65, 43, 91, 88, 31, 88});
  return p;
}

// Linear interpolation per vertex; with unequal sizes, the result stops at the shorter polygon.
FolderArt::Polygon FolderArt::mix(const Polygon& a, const Polygon& b, double t) {
  Polygon out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    out.push_back({a[i].x + (b[i].x - a[i].x) * t, a[i].y + (b[i].y - a[i].y) * t});
  return out;
}

// A non-positive or NaN side yields no image. k maps art units to points, placing art point (61,
// 53) at center; side 40 gives k ≈ 0.494. Progress is eased with smoothstep, so 0.25 becomes
// 0.15625. The rear is clipped and filled with a gradient from its topmost y to 88. The path
// survives cairo_restore, so the same outline is then stroked unclipped. The front is drawn last,
// over the rear.
appkit::CGImageRef FolderArt::image(double progress, appkit::NSSize size, NSPoint center, double side, double scale,
                                    const FolderPalette& palette) {
  if (!(side > 0)) return nullptr;
  auto w = static_cast<uint32_t>(std::ceil(size.width * scale));
  auto h = static_cast<uint32_t>(std::ceil(size.height * scale));
  return drawWithCairo(w, h, [&](cairo_t* cr) {
    double k = side / 81;
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, center.x - 61 * k, center.y - 53 * k);
    cairo_scale(cr, k, k);
    cairo_set_line_width(cr, 8);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    double t = progress * progress * (3 - 2 * progress);

    Polygon rear = mix(rearClosed(), rearOpen(), t);
    double top = rear.front().y;
    for (const NSPoint& p : rear) top = std::min(top, p.y);
    roundedPath(cr, rear, 8);
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip_preserve(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, top, 0, 88);
    cairo_pattern_add_color_stop_rgba(gradient, 0, palette.insideTop.red, palette.insideTop.green,
                                      palette.insideTop.blue, palette.insideTop.alpha);
    cairo_pattern_add_color_stop_rgba(gradient, 1, palette.insideBottom.red, palette.insideBottom.green,
                                      palette.insideBottom.blue, palette.insideBottom.alpha);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);
    source(cr, palette.stroke);
    cairo_stroke(cr);

    roundedPath(cr, mix(frontClosed(), frontOpen(), t), 9);
    source(cr, palette.face);
    cairo_fill_preserve(cr);
    source(cr, palette.stroke);
    cairo_stroke(cr);
  });
}

// hitTest returns no view, so clicks pass through. Leaving a window drops any motion so it cannot
// resume later.
runtime::Class& FolderIconView::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoFolderIcon", &modules::ReactView::runtimeClass());
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      folder(o).redraw();
    });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      if (!folder(o).window()) folder(o).motion.reset();
      folder(o).redraw();
    });
    return c;
  }();
  return cls;
}

// The art sublayer is attached lazily in redraw, once a backing layer exists.
FolderIconView::FolderIconView(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), art(std::make_shared<appkit::CALayer>()) {
  setWantsLayer(true);
  scaleToken_ = foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoInterfaceScaleDidChange", nullptr, [this](const foundation::Notification&) { redraw(); });
}

FolderIconView::~FolderIconView() { foundation::NotificationCenter::defaultCenter().removeObserver(scaleToken_); }

// The member pointer selects which palette colour to set. Hex that colorFromHex rejects leaves the
// colour as it was. Nothing is redrawn here; propsDidUpdate does that after the batch.
void FolderIconView::setColor(appkit::CGColor FolderPalette::*field, const std::string& hex) {
  if (auto colour = colorFromHex(hex)) palette.*field = *colour;
}

// The first update, with shownOpen still empty, jumps to the target without animating. On a
// change, the visible progress is taken from any running motion, and the new duration is 0.2 s per
// full swing. Example: reversing 0.1 s into a 0→1 motion of 0.2 s gives current 0.5 and a new
// 0.5→0 motion of 0.1 s. progress always takes the target, so static contents show the end state.
void FolderIconView::propsDidUpdate() {
  double target = wantsOpen ? 1 : 0;
  if (!shownOpen) {
    progress = target;
    motion.reset();
  } else if (wantsOpen != *shownOpen) {
    double now = appkit::CACurrentMediaTime();
    double current = progress;
    if (motion) {
      double elapsed = std::clamp((now - motion->start) / motion->duration, 0.0, 1.0);
      current = motion->from + (motion->to - motion->from) * elapsed;
    }
    progress = target;
    motion.reset();
    if (window()) {
      double duration = std::abs(target - current) * 0.2;
      if (duration > 0) motion = Motion{current, target, now, duration};
    }
  }
  redraw();
  shownOpen = wantsOpen;
}

// Skips when there is no layer or the bounds are empty. The art extends a quarter of the smaller
// side beyond each edge (40×40 bounds give a 60×60 layer) so strokes and the open front, which
// reaches x 106.65, are not clipped. The centre's y is flipped for unflipped views. The old
// animation is removed before any new one is added.
void FolderIconView::redraw() {
  auto backing = layer();
  appkit::NSRect b = bounds();
  if (!backing || !(b.size.width > 0) || !(b.size.height > 0)) return;
  withoutActions([&] {
    if (art->superlayer() != backing) backing->addSublayer(art);
    double scale = density(*this);
    double side = std::min(b.size.width, b.size.height);
    double grow = side * 0.25;
    art->frame = pixelAligned({{b.origin.x - grow, b.origin.y - grow}, {b.size.width + 2 * grow, b.size.height + 2 * grow}},
                              scale);
    appkit::NSRect f = art->frame;
    double midX = b.origin.x + b.size.width / 2, midY = b.origin.y + b.size.height / 2;
    NSPoint center{midX - f.origin.x, isFlipped() ? midY - f.origin.y : f.origin.y + f.size.height - midY};
    art->contentsScale = scale;
    art->contents = FolderArt::image(progress, f.size, center, side, scale, palette);
    art->removeAnimationForKey(kMotionKey);
    if (!motion) return;
    double now = appkit::CACurrentMediaTime();
    if (now - motion->start >= motion->duration) {
      motion.reset();
      return;
    }
    // At 240 frames per second with a minimum of 2, a 0.2 s motion gets 48 frames. Frames sample
    // midpoints (i + 0.5) / count. Partial motions are rendered fresh, and only full swings use
    // the cache.
    int count = std::max(2, static_cast<int>(std::ceil(motion->duration * 240)));
    std::vector<appkit::CGImageRef> frames;
    if (std::abs(motion->to - motion->from) != 1) {
      for (int i = 0; i < count; ++i)
        frames.push_back(FolderArt::image(motion->from + (motion->to - motion->from) * (i + 0.5) / count, f.size,
                                          center, side, scale, palette));
    } else {
      std::string key = number(f.size.width) + "x" + number(f.size.height) + "@" + number(scale) + " " +
                        number(center.x) + "," + number(center.y) + " " + number(side) + " " + palette.artKey() +
                        " " + std::to_string(count);
      MotionCache& c = cache();
      auto found = c.frames.find(key);
      if (found != c.frames.end()) {
        frames = found->second;
      } else {
        bool whole = true;
        for (int i = 0; i < count; ++i) {
          frames.push_back(FolderArt::image((i + 0.5) / count, f.size, center, side, scale, palette));
          whole = whole && frames.back();
        }
        // A set is cached only if every frame was drawn. Closing reuses the opening frames
        // reversed.
        if (whole) {
          c.frames[key] = frames;
          c.order.push_back(key);
          if (c.order.size() > 16) {
            c.frames.erase(c.order.front());
            c.order.erase(c.order.begin());
          }
        }
      }
      if (motion->from >= motion->to) std::reverse(frames.begin(), frames.end());
    }
    auto play = std::make_shared<appkit::CABasicAnimation>();
    play->keyPath = "contents";
    play->calculationMode = "discrete";
    for (const auto& frame : frames) play->objectValues.push_back(frame);
    play->duration = motion->duration;
    // This equals motion->start, so an animation re-added mid-motion resumes at its elapsed point.
    play->beginTime = now - (now - motion->start);
    art->addAnimation(play, kMotionKey);
  });
}

// Cache inspection and reset hooks; forgetMotions drops all cached frame sets at once.
size_t FolderIconView::cachedMotions() { return cache().order.size(); }
void FolderIconView::forgetMotions() { cache() = MotionCache(); }

// "open" only stores the wish. onViewDidUpdateProps runs propsDidUpdate once per batch, so colour
// and open changes land in a single redraw.
modules::ModuleDefinition FolderIconModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoFolderIcon");
  d.view<FolderIconView>([](modules::ViewBuilder<FolderIconView>& v) {
    v.prop("open", [](FolderIconView& view, bool open) { view.wantsOpen = open; })
        .prop("stroke", [](FolderIconView& view, std::string hex) { view.setColor(&FolderPalette::stroke, hex); })
        .prop("face", [](FolderIconView& view, std::string hex) { view.setColor(&FolderPalette::face, hex); })
        .prop("insideTop", [](FolderIconView& view, std::string hex) { view.setColor(&FolderPalette::insideTop, hex); })
        .prop("insideBottom",
              [](FolderIconView& view, std::string hex) { view.setColor(&FolderPalette::insideBottom, hex); })
        .onViewDidUpdateProps([](FolderIconView& view) { view.propsDidUpdate(); });
  });
  return d;
}

}  // namespace views
