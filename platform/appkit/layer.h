// A view's backing layer, reduced to the properties the app sets on it, with its animations and
// the transactions they were added in. A layer draws nothing itself (layer_render.h draws a tree
// of them into pixels when asked); the values are kept so that code and tests can read what was
// asked for. Animations finish on the main queue after their duration
// (virtual time in tests); nothing is interpolated. A layer asked to redraw (setNeedsDisplay) has
// its delegate's displayLayer: called in the next display pass, on the main queue's next turn.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

struct CGColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const CGColor&) const = default;
};

// A 4 x 4 transform, row-major as the platform's fields m11 ... m44.
struct CATransform3D {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  bool operator==(const CATransform3D&) const = default;
  static CATransform3D identity() { return {}; }
  static CATransform3D scale(double sx, double sy, double sz = 1) {
    CATransform3D t;
    t.m[0][0] = sx, t.m[1][1] = sy, t.m[2][2] = sz;
    return t;
  }
  static CATransform3D translation(double tx, double ty, double tz = 0) {
    CATransform3D t;
    t.m[3][0] = tx, t.m[3][1] = ty, t.m[3][2] = tz;
    return t;
  }
  bool isIdentity() const { return *this == CATransform3D{}; }
};

// An animation of one key path from one value to another (opacity: numbers). A duration of 0
// takes the enclosing transaction's. A keyframe animation lists its values instead (numbers,
// transforms as 16 numbers row by row, or objects such as images in `objectValues`), stepped
// linearly or "discrete"; a group holds animations that share its timing. A repeat count of
// infinity never ends.
struct CABasicAnimation;
using AnimationRef = std::shared_ptr<CABasicAnimation>;
struct CABasicAnimation {
  std::string keyPath;
  velto::Value fromValue;
  velto::Value toValue;
  std::vector<velto::Value> values;
  std::vector<runtime::Id> objectValues;
  std::string calculationMode = "linear";
  // Where each of `values` falls in the animation's time (0 to 1); empty: spread evenly.
  std::vector<double> keyTimes;
  std::vector<AnimationRef> animations;
  double duration = 0;
  double beginTime = 0;
  double repeatCount = 0;
  bool autoreverses = false;  // each repeat runs forwards, then back
  // Control points of the timing curve, (x1, y1, x2, y2); none: linear.
  std::optional<std::array<double, 4>> timingFunction;
  bool additive = false;
  std::string fillMode = "removed";
  bool removedOnCompletion = true;
  // Told when the animation ends: true when it ran to its end, false when removed early.
  std::function<void(bool finished)> didStop;
};

// Groups layer changes: begin and commit nest; the outermost commit runs the completion block
// once every animation added inside has ended (at once when none was). Main thread only.
class CATransaction {
 public:
  static void begin();
  static void commit();
  static void flush() {}
  static bool disableActions();
  static void setDisableActions(bool disable);
  static double animationDuration();  // 0.25 unless set
  static void setAnimationDuration(double seconds);
  static void setCompletionBlock(std::function<void()> block);
  // How deeply transactions are open now, and how many outermost commits happened (tests).
  static int depth();
  static long commitCount();
  static void resetForTesting();
};

// A path: rounded rectangles (each a rectangle with its corner radius, 0 for square corners),
// ellipses inscribed in a rectangle, and outlines of lines, quadratic curves and arcs tangent to
// two lines (move, line, quad, arcTo, close).
struct CGPath {
  struct Element {
    NSRect rect;
    double cornerRadius = 0;
    bool ellipse = false;
    bool operator==(const Element&) const = default;
  };
  struct Command {
    enum Op { move, line, quad, arcTo, close } op = move;
    NSPoint a, b;  // the point (and a quad's end or an arc's second point in b)
    double radius = 0;
    bool operator==(const Command&) const = default;
  };
  std::vector<Element> elements;
  std::vector<Command> commands;
  bool operator==(const CGPath&) const = default;
  static CGPath roundedRect(NSRect rect, double radius) { return {{{rect, radius}}, {}}; }
  static CGPath ellipseIn(NSRect rect) { return {{{rect, 0, true}}, {}}; }
  void moveTo(NSPoint p) { commands.push_back({Command::move, p, {}, 0}); }
  void lineTo(NSPoint p) { commands.push_back({Command::line, p, {}, 0}); }
  void quadTo(NSPoint control, NSPoint end) { commands.push_back({Command::quad, control, end, 0}); }
  void arcTo(NSPoint first, NSPoint second, double radius) { commands.push_back({Command::arcTo, first, second, radius}); }
  void close() { commands.push_back({Command::close, {}, {}, 0}); }
};

class CALayer;
namespace sel {
// Sent by a layer to its delegate when it displays, in place of drawing anything of its own: the
// delegate gives it its contents.
inline constexpr runtime::Selector<void(const std::shared_ptr<CALayer>&)> displayLayer{"displayLayer:"};
}  // namespace sel

class CALayer : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  CALayer();

  // The object that gives the layer its contents (a view for its backing layer); held weakly.
  runtime::WeakId delegate;
  // Marks the layer for the next display pass (one pass for all the layers marked before it).
  void setNeedsDisplay();
  bool needsDisplay() const { return needsDisplay_; }
  // Displays now when marked; display() always: displayLayer: to a delegate that answers it.
  void displayIfNeeded();
  void display();
  // Whether a view whose layer this is marks it for display when its bounds change size (the
  // layer's bounds are plain values here, so the view that changes them asks).
  bool needsDisplayOnBoundsChange = false;
  // How contents drawn larger than their pixels are filtered: "linear" or "nearest".
  std::string magnificationFilter = "linear";
  // The part of the contents (unit coordinates) that stretches; the rest keeps its size.
  NSRect contentsCenter{{0, 0}, {1, 1}};

  NSRect frame;
  NSRect bounds;
  double cornerRadius = 0;
  bool masksToBounds = false;
  double opacity = 1;
  bool hidden = false;
  double borderWidth = 0;
  CGColor borderColor;
  CGColor backgroundColor;
  double shadowOpacity = 0;
  double shadowRadius = 3;
  std::string cornerCurve = "circular";
  double contentsScale = 1;
  double zPosition = 0;
  // How the layer follows its superlayer's bounds (2 width-sizable, 16 height-sizable).
  unsigned autoresizingMask = 0;
  std::string name;
  std::shared_ptr<CALayer> mask;
  // What the layer shows (an image, a surface of a frame ...), kept as given and compared by
  // identity; null when none.
  runtime::Id contents;
  std::string contentsGravity = "resize";
  // Shadows, the Core Image filter that composites the layer with what lies below ("" none),
  // and whether the layer's own geometry runs top to bottom. Kept, not drawn.
  CGColor shadowColor{0, 0, 0, 1};
  NSSize shadowOffset{0, -3};
  std::optional<CGPath> shadowPath;
  std::string compositingFilter;
  bool geometryFlipped = false;
  CATransform3D transform;
  CATransform3D sublayerTransform;
  NSPoint anchorPoint{0.5, 0.5};
  NSPoint position;

  // Animations by key; adding under a key in use replaces (and stops) the earlier one.
  void addAnimation(const AnimationRef& animation, const std::string& key);
  AnimationRef animationForKey(const std::string& key) const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  std::vector<std::string> animationKeys() const;

  std::vector<std::shared_ptr<CALayer>> sublayers() const { return sublayers_; }
  void addSublayer(const std::shared_ptr<CALayer>& layer);
  // At `index` among the sublayers (the end when past it), or just above or below a sublayer
  // (the end, or the start, when `sibling` isn't one).
  void insertSublayer(const std::shared_ptr<CALayer>& layer, size_t index);
  void insertSublayerAbove(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
  void insertSublayerBelow(const std::shared_ptr<CALayer>& layer, const std::shared_ptr<CALayer>& sibling);
  void removeFromSuperlayer();
  std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }

 private:
  std::vector<std::shared_ptr<CALayer>> sublayers_;
  std::weak_ptr<CALayer> superlayer_;
  std::map<std::string, AnimationRef> animations_;
  bool needsDisplay_ = false;
};

// A layer that fills a path ("nonzero" or "evenOdd" rule).
class CAShapeLayer : public CALayer {
 public:
  std::optional<CGPath> path;
  std::string fillRule = "nonzero";
  std::optional<CGColor> fillColor = CGColor{0, 0, 0, 1};  // none: not filled
  std::optional<CGColor> strokeColor;
  double lineWidth = 1;
  std::string lineCap = "butt";
  double strokeStart = 0, strokeEnd = 1;
};

// A layer filled with a gradient from `startPoint` to `endPoint` (unit coordinates of the layer).
// Empty locations spread the colours evenly.
class CAGradientLayer : public CALayer {
 public:
  std::vector<CGColor> colors;
  std::vector<double> locations;
  NSPoint startPoint{0.5, 0};
  NSPoint endPoint{0.5, 1};
};

}  // namespace appkit
