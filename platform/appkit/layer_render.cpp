/*
 * Renders NSView and CALayer trees into a caller-owned RGBA bitmap through CGDrawContext, a small
 * software rasteriser. renderViewTree walks the views, drawLayer paints one layer's clip,
 * background, contents and sublayers, and drawContents chooses between a plain image draw and the
 * nine-slice path in drawStretched. Each nested level wraps its changes in save/restore, so the
 * transform, clips and alpha set for one layer or view do not reach its siblings. deviceRect turns
 * user rectangles into top-left pixel rectangles, and fills and image draws test each pixel centre
 * against the clip stack before blending.
 */
#include "platform/appkit/layer_render.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/view.h"

namespace appkit {

namespace {

// The pixels [x0, x1) × [y0, y1) of a bitmap.
CGImageRef cropped(const CGImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  // Copies whole rows: each row's slice starts at pixel(x0, y) and runs (x1 - x0) * 4 contiguous
  // bytes, so a 3×2 crop holds 24 bytes.
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(x1 - x0) * (y1 - y0) * 4);
  for (uint32_t y = y0; y < y1; ++y)
    pixels.insert(pixels.end(), image.pixel(x0, y), image.pixel(x0, y) + size_t(x1 - x0) * 4);
  return std::make_shared<CGImage>(x1 - x0, y1 - y0, std::move(pixels));
}

// Contents with a stretchable centre: the edges outside it keep their size (contentsScale pixels a
// point, shrunk together when the bounds are too small for them) and the centre stretches.
void drawStretched(const CGImage& bitmap, double scale, NSRect center, NSRect bounds, CGDrawContext& context) {
  const double w = bitmap.width(), h = bitmap.height();
  // Turns a unit coordinate of contentsCenter into a pixel boundary, rounded and kept inside the
  // bitmap: for a 30-pixel-wide bitmap, 0.2 gives 6 and 1.5 gives 30.
  auto at = [](double unit, double length) { return std::clamp(std::round(unit * length), 0.0, length); };
  const double sx[4] = {0, at(center.minX(), w), at(center.maxX(), w), w};
  const double sy[4] = {0, at(center.minY(), h), at(center.maxY(), h), h};
  // Edge sizes in points: with a 30-pixel bitmap, a centre from 0.2 to 0.8 and scale 2, sx is {0,
  // 6, 24, 30}, so left and right are 3 points each.
  double left = sx[1] / scale, right = (w - sx[2]) / scale, top = sy[1] / scale, bottom = (h - sy[2]) / scale;
  // Edges that don't fit share the space in proportion: left and right of 3 in a 4-point-wide
  // bounds give f = 2/3, both become 2, and the centre column gets no width.
  if (left + right > bounds.width()) {
    double f = bounds.width() / (left + right);
    left *= f, right *= f;
  }
  if (top + bottom > bounds.height()) {
    double f = bounds.height() / (top + bottom);
    top *= f, bottom *= f;
  }
  const double dx[4] = {bounds.minX(), bounds.minX() + left, bounds.maxX() - right, bounds.maxX()};
  // Distances from the visual top: the image's top row goes where the bitmap's top is.
  const double dy[4] = {0, top, bounds.height() - bottom, bounds.height()};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Slices empty in the bitmap or on screen, such as a squeezed-out centre, are skipped, so
      // cropped never builds an empty image.
      if (sx[col + 1] <= sx[col] || sy[row + 1] <= sy[row] || dx[col + 1] <= dx[col] || dy[row + 1] <= dy[row]) continue;
      // In a flipped context the visual top is minY and rows go down from it; otherwise the top is
      // maxY and a row's lower edge lies at maxY minus its far distance.
      double y0 = context.flipped() ? bounds.minY() + dy[row] : bounds.maxY() - dy[row + 1];
      NSRect target{{dx[col], y0}, {dx[col + 1] - dx[col], dy[row + 1] - dy[row]}};
      auto part = cropped(bitmap, uint32_t(sx[col]), uint32_t(sy[row]), uint32_t(sx[col + 1]), uint32_t(sy[row + 1]));
      context.drawImage(*part, target);
    }
  }
}

// A layer's contents over its bounds: a bitmap as it is, an image drawn for the pixels it covers.
void drawContents(const CALayer& layer, NSRect bounds, CGDrawContext& context) {
  if (!layer.contents) return;
  const bool stretches = !(layer.contentsCenter == NSRect{{0, 0}, {1, 1}});
  NSRect device = context.deviceRect(bounds);
  // A CGImage is drawn as it is with the layer's contentsScale; other contents are tried as an
  // NSImage, and anything else draws nothing.
  CGImageRef bitmap = std::dynamic_pointer_cast<CGImage>(layer.contents);
  double scale = layer.contentsScale;
  if (!bitmap) {
    auto image = std::dynamic_pointer_cast<NSImage>(layer.contents);
    if (!image) return;
    if (stretches && bounds.width() > 0 && image->size().width > 0 && image->size().height > 0) {
      // Stretched from its own size, at the pixels a point the context has.
      scale = device.size.width / bounds.width();
      bitmap = image->cgImage(static_cast<uint32_t>(std::ceil(image->size().width * scale)),
                              static_cast<uint32_t>(std::ceil(image->size().height * scale)));
    } else {
      // Unstretched, the image is rendered at the device size of the bounds, rounded up, so
      // drawImage maps it nearly pixel for pixel.
      bitmap = image->cgImage(static_cast<uint32_t>(std::ceil(device.size.width)),
                              static_cast<uint32_t>(std::ceil(device.size.height)));
    }
  }
  if (!bitmap) return;
  // A non-positive scale cannot size the edges, so such contents are drawn unstretched over the
  // bounds.
  if (stretches && scale > 0) drawStretched(*bitmap, scale, layer.contentsCenter, bounds, context);
  else context.drawImage(*bitmap, bounds);
}

// The layer over `bounds`: clipped to them when it masks, its background, its contents, then its
// sublayers, each flipped when its y direction differs from the layer's if `flipsSublayers`.
void drawLayer(const CALayer& layer, NSRect bounds, CGDrawContext& context, bool flipsSublayers) {
  // Callers wrap drawLayer in save/restore, so this clip covers the background, contents,
  // sublayers and, in renderView, the view's subviews too.
  if (layer.masksToBounds) context.clipToRoundedRect(bounds, layer.cornerRadius);
  if (layer.backgroundColor.alpha > 0) context.fillRect(bounds, layer.backgroundColor);
  drawContents(layer, bounds, context);
  for (const auto& sub : layer.sublayers()) {
    context.save();
    context.translate(sub->frame.origin.x - bounds.origin.x, sub->frame.origin.y - bounds.origin.y);
    if (flipsSublayers && sub->geometryFlipped != layer.geometryFlipped) {
      // Flipping about the frame height keeps the sublayer in place: y = 0 maps to the frame's far
      // edge and y = height to its origin.
      context.translate(0, sub->frame.size.height);
      context.scale(1, -1);
    }
    // renderLayer applies the sublayer's own hidden and opacity tests and multiplies its opacity
    // into the alpha.
    renderLayer(*sub, context);
    context.restore();
  }
}

}  // namespace

CGDrawContext::CGDrawContext(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride)
    : pixels_(pixels), width_(width), height_(height), stride_(stride) {}

void CGDrawContext::save() { saved_.push_back(state_); }

void CGDrawContext::restore() {
  // An unbalanced restore is ignored.
  if (saved_.empty()) return;
  state_ = std::move(saved_.back());
  saved_.pop_back();
}

void CGDrawContext::translate(double dx, double dy) {
  // The offset is in user units, so it passes through the current scale: after scale(2, 2),
  // translate(5, 0) moves 10 pixels.
  state_.tx += state_.a * dx;
  state_.ty += state_.d * dy;
}

void CGDrawContext::scale(double sx, double sy) {
  state_.a *= sx;
  state_.d *= sy;
}

NSRect CGDrawContext::deviceRect(NSRect rect) const {
  double x0 = state_.a * rect.origin.x + state_.tx, x1 = state_.a * (rect.origin.x + rect.size.width) + state_.tx;
  double y0 = state_.d * rect.origin.y + state_.ty, y1 = state_.d * (rect.origin.y + rect.size.height) + state_.ty;
  double left = std::min(x0, x1), right = std::max(x0, x1);
  double bottom = std::min(y0, y1), top = std::max(y0, y1);
  // Converts the bottom-left origin to a top-left one: in a 100-pixel-high bitmap, a rect at y 10
  // with height 20 lands at device y 70.
  return {{left, double(height_) - top}, {right - left, top - bottom}};
}

void CGDrawContext::clipToRect(NSRect rect) { state_.clips.push_back({deviceRect(rect)}); }

void CGDrawContext::clipToRects(const std::vector<NSRect>& rects) {
  std::vector<NSRect> device;
  for (const NSRect& r : rects) device.push_back(deviceRect(r));
  // An empty list pushes an entry no point belongs to, so everything drawn afterwards is clipped
  // away until restore.
  state_.clips.push_back(std::move(device));
}

void CGDrawContext::clipToRoundedRect(NSRect rect, double radius) {
  NSRect device = deviceRect(rect);
  state_.clips.push_back({device});
  // The radius follows the horizontal scale only; a zero radius leaves just the rectangular clip.
  double r = std::max(0.0, radius * std::fabs(state_.a));
  if (r > 0) state_.rounds.push_back({device, r});
}

bool CGDrawContext::inside(double x, double y) const {
  for (const auto& any : state_.clips) {
    bool in = false;
    for (const NSRect& r : any) in = in || r.contains(NSPoint{x, y});
    if (!in) return false;
  }
  for (const Round& round : state_.rounds) {
    const NSRect& r = round.rect;
    // Clamping the point into the rectangle shrunk by the radius finds the nearest corner-circle
    // centre; only points in the cut-off corners lie farther than the radius from it.
    double cx = std::clamp(x, r.origin.x + round.radius, r.origin.x + r.size.width - round.radius);
    double cy = std::clamp(y, r.origin.y + round.radius, r.origin.y + r.size.height - round.radius);
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > round.radius * round.radius) return false;
  }
  return true;
}

// Source-over for premultiplied pixels: each source channel is scaled by coverage and added to the
// destination times 1 - a. A red {128, 0, 0, 128} over opaque white gives about {255, 127, 127,
// 255}.
void CGDrawContext::blend(uint32_t x, uint32_t y, const uint8_t rgba[4], double coverage) {
  uint8_t* p = pixels_ + size_t(y) * stride_ + size_t(x) * 4;
  double a = rgba[3] / 255.0 * coverage;
  if (a <= 0) return;
  for (int i = 0; i < 4; ++i) {
    double source = rgba[i] * coverage;
    p[i] = static_cast<uint8_t>(std::lround(std::min(255.0, source + p[i] * (1 - a))));
  }
}

void CGDrawContext::fillRect(NSRect rect, CGColor color) {
  // Single-rectangle clips are folded in by intersection; unions and rounded corners are left to
  // the per-pixel inside test.
  NSRect r = deviceRect(rect).intersection({{0, 0}, {double(width_), double(height_)}});
  for (const auto& any : state_.clips)
    if (any.size() == 1) r = r.intersection(any[0]);
  if (r.size.width <= 0 || r.size.height <= 0) return;
  // The colour is premultiplied by its alpha times the context's alpha: red 1 at alpha 0.5 becomes
  // {128, 0, 0, 128}.
  double alpha = std::clamp(color.alpha * state_.alpha, 0.0, 1.0);
  uint8_t rgba[4] = {static_cast<uint8_t>(std::lround(std::clamp(color.red, 0.0, 1.0) * alpha * 255)),
                     static_cast<uint8_t>(std::lround(std::clamp(color.green, 0.0, 1.0) * alpha * 255)),
                     static_cast<uint8_t>(std::lround(std::clamp(color.blue, 0.0, 1.0) * alpha * 255)),
                     static_cast<uint8_t>(std::lround(alpha * 255))};
  bool simple = state_.rounds.empty() &&
                std::all_of(state_.clips.begin(), state_.clips.end(), [](const auto& any) { return any.size() == 1; });
  auto x0 = static_cast<uint32_t>(std::lround(r.origin.x)), y0 = static_cast<uint32_t>(std::lround(r.origin.y));
  auto x1 = static_cast<uint32_t>(std::lround(r.origin.x + r.size.width));
  auto y1 = static_cast<uint32_t>(std::lround(r.origin.y + r.size.height));
  for (uint32_t y = y0; y < y1 && y < height_; ++y) {
    uint8_t* row = pixels_ + size_t(y) * stride_;
    for (uint32_t x = x0; x < x1 && x < width_; ++x) {
      if (!simple && !inside(x + 0.5, y + 0.5)) continue;
      if (rgba[3] == 255) {
        std::copy(rgba, rgba + 4, row + size_t(x) * 4);
      } else {
        blend(x, y, rgba, 1);
      }
    }
  }
}

void CGDrawContext::fillAll(CGColor color) {
  save();
  // Identity transform, full alpha and no clips, so the whole bitmap is filled whatever state the
  // caller set; restore brings that state back.
  state_ = State{1, 1, 0, 0, 1, {}, {}};
  fillRect({{0, 0}, {double(width_), double(height_)}}, color);
  restore();
}

void CGDrawContext::drawImage(const CGImage& image, NSRect rect) {
  if (image.width() == 0 || image.height() == 0) return;
  NSRect target = deviceRect(rect);
  if (target.size.width <= 0 || target.size.height <= 0) return;
  NSRect r = target.intersection({{0, 0}, {double(width_), double(height_)}});
  for (const auto& any : state_.clips)
    if (any.size() == 1) r = r.intersection(any[0]);
  if (r.size.width <= 0 || r.size.height <= 0) return;
  auto x0 = static_cast<uint32_t>(std::lround(r.origin.x)), y0 = static_cast<uint32_t>(std::lround(r.origin.y));
  auto x1 = static_cast<uint32_t>(std::lround(r.origin.x + r.size.width));
  auto y1 = static_cast<uint32_t>(std::lround(r.origin.y + r.size.height));
  // Nearest-neighbour sampling: a 20-pixel-wide image in a 10-pixel target gives sx 2, so the
  // device pixel 3 columns in samples column 3.5 × 2 = 7.
  double sx = image.width() / target.size.width, sy = image.height() / target.size.height;
  for (uint32_t y = y0; y < y1 && y < height_; ++y) {
    // Rows are counted from the target's top edge in top-left device space, so the image's first
    // row is always at the visual top.
    auto iy = static_cast<uint32_t>(std::clamp((y + 0.5 - target.origin.y) * sy, 0.0, image.height() - 1.0));
    for (uint32_t x = x0; x < x1 && x < width_; ++x) {
      if (!inside(x + 0.5, y + 0.5)) continue;
      auto ix = static_cast<uint32_t>(std::clamp((x + 0.5 - target.origin.x) * sx, 0.0, image.width() - 1.0));
      // The context's alpha acts as coverage and fades the premultiplied image evenly.
      blend(x, y, image.pixel(ix, iy), state_.alpha);
    }
  }
}

void renderLayer(const CALayer& layer, CGDrawContext& context) {
  if (layer.hidden || layer.opacity <= 0.01) return;
  context.save();
  context.setAlpha(context.alpha() * layer.opacity);
  drawLayer(layer, layer.bounds, context, true);
  context.restore();
}

std::vector<ViewRef> backToFront(const std::vector<ViewRef>& views) {
  bool any = std::any_of(views.begin(), views.end(), [](const ViewRef& v) { return v->layer() && v->layer()->zPosition != 0; });
  if (!any) return views;
  std::vector<ViewRef> sorted = views;
  // Stable, so equal z positions keep subview order; views without a layer count as 0. z positions
  // {0, -1, 0} give the order 1, 0, 2.
  std::stable_sort(sorted.begin(), sorted.end(), [](const ViewRef& a, const ViewRef& b) {
    return (a->layer() ? a->layer()->zPosition : 0) < (b->layer() ? b->layer()->zPosition : 0);
  });
  return sorted;
}

namespace {

void renderView(const NSView& view, CGDrawContext& context, const ViewRenderHooks& hooks, bool root) {
  if (view.isHidden() || view.alphaValue() <= 0.01) return;
  auto layer = view.layer();
  if (layer && (layer->hidden || layer->opacity <= 0.01)) return;
  context.save();
  // A backing layer's opacity is used in place of the view's alphaValue.
  context.setAlpha(context.alpha() * (layer ? layer->opacity : view.alphaValue()));
  NSRect bounds = view.bounds();
  // The root is never replaced; a hook's picture is drawn over the bounds and stands for the whole
  // subtree.
  CGImageRef still = !root && hooks.stillPicture ? hooks.stillPicture(view) : nullptr;
  if (still) {
    context.drawImage(*still, bounds);
    context.restore();
    return;
  }
  // A backing layer's sublayers take the view's y direction.
  if (layer) drawLayer(*layer, bounds, context, false);
  for (const ViewRef& sub : backToFront(view.subviews())) {
    NSRect frame = sub->frame();
    context.save();
    context.translate(frame.origin.x, frame.origin.y);
    // The subview's own y direction: flip when it runs the other way from this view's.
    if (sub->isFlipped() != view.isFlipped()) {
      context.translate(0, frame.size.height);
      context.scale(1, -1);
    }
    NSRect sb = sub->bounds();
    // A bounds size differing from the frame scales the content: a 50×25 bounds in a 100×50 frame
    // scales by 2. Zero-sized bounds are left unscaled.
    if (sb.size.width > 0 && sb.size.height > 0 && (sb.size.width != frame.size.width || sb.size.height != frame.size.height))
      context.scale(frame.size.width / sb.size.width, frame.size.height / sb.size.height);
    // Moves the subview's bounds origin to the frame corner, so it draws in its own bounds
    // coordinates.
    context.translate(-sb.origin.x, -sb.origin.y);
    renderView(*sub, context, hooks, false);
    context.restore();
  }
  context.restore();
}

}  // namespace

void renderViewTree(const NSView& view, CGDrawContext& context, const ViewRenderHooks& hooks) {
  renderView(view, context, hooks, true);
}

}  // namespace appkit
