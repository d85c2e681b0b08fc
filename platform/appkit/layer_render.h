// Drawing a view tree's layers into pixels, as renderInContext: does: each layer's background and
// contents over its bounds, then its sublayers, then the layers of the view's subviews (a
// layer-backed view's layer holds its subviews' layers). The context keeps a transform of scales
// and translations (a negative y scale flips), clip rectangles and rounded rectangles, and a
// global alpha; images are always drawn upright. Pixels are premultiplied RGBA, top row first.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/image.h"
#include "platform/appkit/layer.h"

namespace appkit {

class NSView;

class CGDrawContext {
 public:
  // Draws into `pixels` (not owned), `stride` bytes a row. User space starts as the bitmap's own
  // with its origin at the bottom left, one unit a pixel.
  CGDrawContext(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  void save();
  void restore();
  void translate(double dx, double dy);
  void scale(double sx, double sy);
  // True when user y grows downwards on the bitmap.
  bool flipped() const { return state_.d < 0; }
  void clipToRect(NSRect rect);
  // Clips to the union of the rectangles.
  void clipToRects(const std::vector<NSRect>& rects);
  void clipToRoundedRect(NSRect rect, double radius);
  void setAlpha(double alpha) { state_.alpha = alpha; }
  double alpha() const { return state_.alpha; }

  void fillRect(NSRect rect, CGColor color);
  void fillAll(CGColor color);
  void drawImage(const CGImage& image, NSRect rect);
  // The bitmap rectangle (pixels, top-left origin) a user rectangle covers.
  NSRect deviceRect(NSRect rect) const;

 private:
  struct Round {
    NSRect rect;  // device, top-left origin
    double radius;
  };
  struct State {
    double a = 1, d = 1, tx = 0, ty = 0;
    double alpha = 1;
    // Each entry is a union of device rectangles; a pixel must lie in every entry.
    std::vector<std::vector<NSRect>> clips;
    std::vector<Round> rounds;
  };
  bool inside(double x, double y) const;
  void blend(uint32_t x, uint32_t y, const uint8_t rgba[4], double coverage);
  uint8_t* pixels_;
  uint32_t width_, height_;
  size_t stride_;
  State state_;
  std::vector<State> saved_;
};

// Renders the layer's background and contents over its bounds and its sublayers, in the
// context's current space (the layer's bounds coordinates).
void renderLayer(const CALayer& layer, CGDrawContext& context);

// What a view tree render asks of its caller for each view below the root: a picture to draw in
// place of the view and its subtree (null: render it).
struct ViewRenderHooks {
  std::function<CGImageRef(const NSView& view)> stillPicture;
};

// Renders the view's layer (when it has one) and its subviews' layers, back to front, in the
// context's current space, which must be the view's bounds coordinates. Hidden views and those
// at an alpha of at most 0.01 are skipped with their subtrees.
void renderViewTree(const NSView& view, CGDrawContext& context, const ViewRenderHooks& hooks = {});

// Subviews in back-to-front order: by layer z position when any differs from 0 (stable).
std::vector<std::shared_ptr<NSView>> backToFront(const std::vector<std::shared_ptr<NSView>>& views);

}  // namespace appkit
