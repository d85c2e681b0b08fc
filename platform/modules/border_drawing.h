// The UI's borders drawn as an image, for the borders a layer can't draw by itself (sides of other
// widths or colours, corners of other radii, dashed or dotted lines, a border that must lie
// behind the view's children). Solid borders make a small stretchable image whose cap insets keep
// the edges and corners at their size; dashed and dotted ones, whose pattern must not stretch, an
// image of the view's whole size. The background is drawn under the border, within its outer edge.
#pragma once

#include <optional>

#include "platform/appkit/geometry.h"
#include "platform/appkit/image.h"
#include "platform/modules/color.h"

namespace modules {

enum class BorderStyle { solid, dashed, dotted };

struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
  bool operator==(const CornerRadii&) const = default;
  bool allEqual() const { return topLeft == topRight && topLeft == bottomLeft && topLeft == bottomRight; }
};

struct BorderColors {
  Color top{0, 0, 0, 1}, left{0, 0, 0, 1}, bottom{0, 0, 0, 1}, right{0, 0, 0, 1};
  bool operator==(const BorderColors&) const = default;
  bool allEqual() const { return top == left && top == bottom && top == right; }
};

struct BorderImageSpec {
  BorderStyle style = BorderStyle::solid;
  appkit::NSSize viewSize;
  CornerRadii radii;           // fitted to the view's size
  appkit::NSEdgeInsets widths;  // the border's width on each side
  BorderColors colors;
  std::optional<Color> background;
};

// The image, in points, with its cap insets set; none when nothing of it would show (no
// background, and no side both wide and visible).
appkit::ImageRef borderImage(const BorderImageSpec& spec);

}  // namespace modules
