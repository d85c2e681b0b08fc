#include "platform/modules/border_drawing.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace modules {
namespace {

using appkit::NSEdgeInsets;
using appkit::NSSize;

struct Ellipse {
  double rx = 0, ry = 0;
};
// Corners in the order top left, top right, bottom right, bottom left.
using Corners = std::array<Ellipse, 4>;

bool shows(const Color& c) { return c.alpha > 0; }

// A rounded rectangle with elliptical corners, clockwise from the top left (y grows downwards).
void addRoundedRect(cairo_t* cr, double x, double y, double w, double h, const Corners& c) {
  constexpr double pi = std::numbers::pi;
  const double cx[4] = {x + c[0].rx, x + w - c[1].rx, x + w - c[2].rx, x + c[3].rx};
  const double cy[4] = {y + c[0].ry, y + c[1].ry, y + h - c[2].ry, y + h - c[3].ry};
  const double edgeX[4] = {x, x + w, x + w, x}, edgeY[4] = {y, y, y + h, y + h};
  cairo_new_sub_path(cr);
  for (int i = 0; i < 4; ++i) {
    double from = pi + i * pi / 2;
    if (c[i].rx <= 0 || c[i].ry <= 0) {
      cairo_line_to(cr, edgeX[i], edgeY[i]);
      continue;
    }
    cairo_save(cr);
    cairo_translate(cr, cx[i], cy[i]);
    cairo_scale(cr, c[i].rx, c[i].ry);
    cairo_arc(cr, 0, 0, 1, from, from + pi / 2);
    cairo_restore(cr);
  }
  cairo_close_path(cr);
}

Corners outerCorners(const CornerRadii& r) {
  return {{{r.topLeft, r.topLeft}, {r.topRight, r.topRight}, {r.bottomRight, r.bottomRight}, {r.bottomLeft, r.bottomLeft}}};
}

// The inner edge's corners: each outer radius less the two sides' widths that meet there.
Corners innerCorners(const CornerRadii& r, const NSEdgeInsets& w) {
  auto less = [](double radius, double a, double b) { return Ellipse{std::max(0.0, radius - a), std::max(0.0, radius - b)}; };
  return {less(r.topLeft, w.left, w.top), less(r.topRight, w.right, w.top), less(r.bottomRight, w.right, w.bottom),
          less(r.bottomLeft, w.left, w.bottom)};
}

void useColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

// The part of the border that belongs to one side: from the outer corners to the inner ones.
void clipToSide(cairo_t* cr, int side, double w, double h, const NSEdgeInsets& in) {
  const double ox[4] = {0, w, w, 0}, oy[4] = {0, 0, h, h};
  const double ix[4] = {in.left, w - in.right, w - in.right, in.left}, iy[4] = {in.top, in.top, h - in.bottom, h - in.bottom};
  // Side i runs from corner i to corner i + 1: top, right, bottom, left.
  int a = side, b = (side + 1) % 4;
  cairo_move_to(cr, ox[a], oy[a]);
  cairo_line_to(cr, ox[b], oy[b]);
  cairo_line_to(cr, ix[b], iy[b]);
  cairo_line_to(cr, ix[a], iy[a]);
  cairo_close_path(cr);
  cairo_clip(cr);
}

void drawBorder(cairo_t* cr, const BorderImageSpec& spec, double w, double h) {
  const NSEdgeInsets& in = spec.widths;
  const Color sideColors[4] = {spec.colors.top, spec.colors.right, spec.colors.bottom, spec.colors.left};
  const double sideWidths[4] = {in.top, in.right, in.bottom, in.left};
  Corners outer = outerCorners(spec.radii);
  if (spec.background && shows(*spec.background)) {
    addRoundedRect(cr, 0, 0, w, h, outer);
    useColor(cr, *spec.background);
    cairo_fill(cr);
  }
  if (spec.style == BorderStyle::solid) {
    auto ring = [&] {
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      addRoundedRect(cr, 0, 0, w, h, outer);
      addRoundedRect(cr, in.left, in.top, std::max(0.0, w - in.left - in.right), std::max(0.0, h - in.top - in.bottom),
                     innerCorners(spec.radii, in));
    };
    if (spec.colors.allEqual()) {
      ring();
      useColor(cr, spec.colors.top);
      cairo_fill(cr);
      return;
    }
    for (int side = 0; side < 4; ++side) {
      if (sideWidths[side] <= 0 || !shows(sideColors[side])) continue;
      cairo_save(cr);
      clipToSide(cr, side, w, h, in);
      ring();
      useColor(cr, sideColors[side]);
      cairo_fill(cr);
      cairo_restore(cr);
    }
    return;
  }
  // Dashed and dotted: each side strokes the middle of the border with its own width and colour.
  Corners middle;
  const Corners inner = innerCorners(spec.radii, in);
  for (int i = 0; i < 4; ++i) middle[i] = {(outer[i].rx + inner[i].rx) / 2, (outer[i].ry + inner[i].ry) / 2};
  for (int side = 0; side < 4; ++side) {
    double width = sideWidths[side];
    if (width <= 0 || !shows(sideColors[side])) continue;
    cairo_save(cr);
    clipToSide(cr, side, w, h, in);
    addRoundedRect(cr, in.left / 2, in.top / 2, w - (in.left + in.right) / 2, h - (in.top + in.bottom) / 2, middle);
    cairo_set_line_width(cr, width);
    if (spec.style == BorderStyle::dashed) {
      double dash[2] = {3 * width, 3 * width};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    } else {
      double dash[2] = {0, 2 * width};
      cairo_set_dash(cr, dash, 2, 0);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    }
    useColor(cr, sideColors[side]);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

// The border of an image of `size` points drawn over `rect` of the context (pixels), source over
// what the context holds.
bool renderBorder(const BorderImageSpec& spec, NSSize size, appkit::CGBitmapContext& context, appkit::NSRect rect) {
  const long x0 = std::lround(rect.origin.x), y0 = std::lround(rect.origin.y);
  const long wide = std::lround(rect.size.width), high = std::lround(rect.size.height);
  if (wide <= 0 || high <= 0 || wide > 16384 || high > 16384) return false;
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(wide));
  std::vector<uint8_t> argb(size_t(stride) * size_t(high), 0);
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32, int(wide), int(high), stride);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, double(wide) / size.width, double(high) / size.height);
  drawBorder(cr, spec, size.width, size.height);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  // Cairo keeps premultiplied ARGB in native order; the context premultiplied RGBA.
  uint8_t* out = context.data();
  for (long y = std::max(0L, -y0); y < high && y0 + y < long(context.height()); ++y) {
    for (long x = std::max(0L, -x0); x < wide && x0 + x < long(context.width()); ++x) {
      uint32_t v;
      std::memcpy(&v, &argb[size_t(y) * size_t(stride) + size_t(x) * 4], 4);
      uint32_t a = v >> 24;
      if (a == 0) continue;
      uint8_t* p = out + (size_t(y0 + y) * context.width() + size_t(x0 + x)) * 4;
      const uint32_t src[4] = {(v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, a};
      for (int c = 0; c < 4; ++c) p[c] = uint8_t(std::min<uint32_t>(255, src[c] + (p[c] * (255 - a) + 127) / 255));
    }
  }
  return true;
}

}  // namespace

appkit::ImageRef borderImage(const BorderImageSpec& spec) {
  const NSEdgeInsets& in = spec.widths;
  const BorderColors& c = spec.colors;
  bool anySide = (in.top > 0 && shows(c.top)) || (in.left > 0 && shows(c.left)) ||
                 (in.bottom > 0 && shows(c.bottom)) || (in.right > 0 && shows(c.right));
  if (!anySide && !(spec.background && shows(*spec.background))) return nullptr;

  const CornerRadii& r = spec.radii;
  NSSize viewSize = spec.viewSize;
  NSSize size;
  NSEdgeInsets caps;
  if (spec.style == BorderStyle::solid) {
    // Edges and corners at their own size, one point between them that stretches.
    caps = {std::max({in.top, r.topLeft, r.topRight}), std::max({in.left, r.topLeft, r.bottomLeft}),
            std::max({in.bottom, r.bottomLeft, r.bottomRight}), std::max({in.right, r.topRight, r.bottomRight})};
    size = {caps.left + 1 + caps.right, caps.top + 1 + caps.bottom};
    // A view too small to stretch the image into gets one of its own size.
    if ((viewSize.width > 0 && size.width > viewSize.width) || (viewSize.height > 0 && size.height > viewSize.height)) {
      size = {viewSize.width > 0 ? viewSize.width : size.width, viewSize.height > 0 ? viewSize.height : size.height};
      caps = {};
    }
  } else {
    // A pattern must not stretch: the view's whole size (at least the border and a point).
    size = {std::max(viewSize.width, in.left + in.right + 1), std::max(viewSize.height, in.top + in.bottom + 1)};
  }
  auto image = std::make_shared<appkit::NSImage>(size, true, [spec, size](appkit::CGBitmapContext& context, appkit::NSRect rect) {
    return renderBorder(spec, size, context, rect);
  });
  image->capInsets = caps;
  return image;
}

}  // namespace modules
