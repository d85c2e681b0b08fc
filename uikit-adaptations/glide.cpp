/*
 * Replaces the layout animation's view update with a glide. The view takes its target frame at
 * once, then additive position and size animations, starting at old-minus-new offsets and easing
 * to zero, draw it moving from its old place. install swaps the method once and keeps the
 * framework's implementation for views without a layer, with zero duration or with a delay. Each
 * added animation raises a process-wide count that its stop handler lowers. hidesHit reads that
 * count, the key prefix and drawnOffset's estimate to refuse hits on a view drawn away from its
 * model.
 */
#include "uikit-adaptations/glide.h"

#include <chrono>
#include <cmath>
#include <string>

#include "base/log.h"
#include "base/timing_curve.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/layout_animation.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"

namespace uikit::glide {
namespace {

// Raised once per added animation, so up to two per glide, and lowered in didStop but never below
// zero. hidesHit returns at once while it is zero.
int64_t glidesInFlight = 0;
// Numbers never repeat, so a later glide's animations sit beside earlier ones on the layer and
// their offsets add up.
uint64_t glideCounter = 0;
constexpr double kVisiblyAway = 0.5;

// Prefers reactSetFrame when the view answers it, so the framework's own frame handling runs.
void applyFrame(const appkit::ViewRef& view, appkit::NSRect frame) {
  if (view->responds(modules::sel::reactSetFrame)) view->send(modules::sel::reactSetFrame, frame);
  else view->setFrame(frame);
}

// Where a glide's additive animation draws its layer away from the model now.
struct Offset {
  double x = 0, y = 0, width = 0, height = 0;
};

// Sums, over additive animations, the remaining fraction times the from value. For example, from x
// = -40 on a linear curve halfway through gives t = 0.5, left = 0.5 and a contribution of -20.
// Because t is clamped, an animation not yet begun counts in full and a finished one counts
// nothing.
Offset drawnOffset(const appkit::CALayer& layer) {
  Offset o;
  double now = appkit::CACurrentMediaTime();
  for (const std::string& key : layer.animationKeys()) {
    auto a = layer.animationForKey(key);
    if (!a || !a->additive || a->duration <= 0) continue;
    double t = std::clamp((now - a->beginTime) / a->duration, 0.0, 1.0);
    // An animation without a timing function is treated as linear.
    std::array<double, 4> curve = a->timingFunction.value_or(std::array<double, 4>{0, 0, 1, 1});
    double left = 1 - velto::timingCurve(curve, t);
    const velto::Value& from = a->fromValue;
    if (a->keyPath == "position") {
      o.x += from["x"].isNumber() ? from["x"].asDouble() * left : 0;
      o.y += from["y"].isNumber() ? from["y"].asDouble() * left : 0;
    } else if (a->keyPath == "bounds.size") {
      o.width += from["width"].isNumber() ? from["width"].asDouble() * left : 0;
      o.height += from["height"].isNumber() ? from["height"].asDouble() * left : 0;
    }
  }
  return o;
}

void glideView(modules::LayoutAnimation& animation, const appkit::ViewRef& view, appkit::NSRect target,
               const std::function<void(bool)>& completion,
               const runtime::Implementation<void(const appkit::ViewRef&, appkit::NSRect,
                                                  const std::function<void(bool)>&)>& frameworks) {
  std::shared_ptr<appkit::CALayer> layer = view->layer();
  // These cases go through the framework's own update path.
  if (!layer || animation.duration <= 0 || animation.delay > 0) {
    frameworks(animation, view, target, completion);
    return;
  }
  // Old values are captured before the target frame is applied, so the layer's change tells the
  // move in layer terms.
  appkit::NSRect f0 = view->frame();
  appkit::NSPoint p0 = layer->position;
  appkit::NSSize s0 = layer->bounds.size;
  applyFrame(view, target);
  appkit::NSPoint p1 = layer->position;
  appkit::NSSize s1 = layer->bounds.size;
  // The differences are old minus new, because the additive from value is added to a model that
  // already holds the new frame. Moving from x 10 to 50 gives dx = -40: the layer is drawn at 10
  // and eases to 50.
  double dx = p0.x - p1.x, dy = p0.y - p1.y;
  if (dx == 0 && dy == 0) {
    // The layer's position didn't follow the frame (yet): the frames tell the move.
    dx = f0.origin.x - target.origin.x;
    dy = f0.origin.y - target.origin.y;
    // In a superview that isn't flipped, the code negates the frame's y difference, taking layer y
    // to run the opposite way.
    if (auto superview = view->superview(); superview && !superview->isFlipped()) dy = -dy;
  }
  double dw = s0.width - s1.width, dh = s0.height - s1.height;
  // With nothing to draw, the completion runs at once with true and no animation is added or
  // counted.
  if (dx == 0 && dy == 0 && dw == 0 && dh == 0) {
    if (completion) completion(true);
    return;
  }
  uint64_t n = ++glideCounter;
  std::string key = kKeyPrefix + std::to_string(n);
  std::array<double, 4> curve = curveOf(animation.config, animation.animationType);
  // Captures by reference, which holds only because it is called within this function.
  auto add = [&](const char* keyPath, velto::Value from, velto::Value to, const char* suffix) {
    auto a = std::make_shared<appkit::CABasicAnimation>();
    a->keyPath = keyPath;
    a->fromValue = std::move(from);
    a->toValue = std::move(to);
    a->additive = true;
    a->duration = animation.duration;
    a->beginTime = appkit::CACurrentMediaTime();
    a->timingFunction = curve;
    a->fillMode = "backwards";
    a->didStop = [](bool) {
      if (glidesInFlight > 0) --glidesInFlight;
    };
    // One count per animation, so a glide that both moves and resizes adds two.
    ++glidesInFlight;
    layer->addAnimation(a, key + suffix);
  };
  if (dx != 0 || dy != 0)
    add("position", velto::Value::object({{"x", dx}, {"y", dy}}), velto::Value::object({{"x", 0}, {"y", 0}}),
        ".position");
  if (dw != 0 || dh != 0)
    add("bounds.size", velto::Value::object({{"width", dw}, {"height", dh}}),
        velto::Value::object({{"width", 0}, {"height", 0}}), ".size");
  // The completion runs from a main-queue timer after the duration, not when an animation stops,
  // and always gets true.
  if (completion) {
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(animation.duration));
    dispatch::Queue::main().after(delay, [completion] { completion(true); });
  }
}

}  // namespace

int64_t inFlight() { return glidesInFlight; }

// Four numeric controlPoints such as [0.2, 0, 0.4, 1] are returned as given. Any other value,
// including one non-number, falls back to the named curve of the type. Unknown types are logged
// and get the default curve.
std::array<double, 4> curveOf(const velto::Value& config, int animationType) {
  const velto::Value& points = config["controlPoints"];
  if (points.isArray() && points.asArray().size() == 4) {
    std::array<double, 4> out{};
    bool numbers = true;
    for (size_t i = 0; i < 4; ++i) {
      // After the first non-number, numbers stays false and the array is thrown away.
      numbers = numbers && points.asArray()[i].isNumber();
      out[i] = numbers ? points.asArray()[i].asDouble() : 0;
    }
    if (numbers) return out;
  }
  switch (animationType) {
    case modules::LayoutAnimation::linear: return {0, 0, 1, 1};
    case modules::LayoutAnimation::easeIn: return {0.42, 0, 1, 1};
    case modules::LayoutAnimation::easeOut: return {0, 0, 0.58, 1};
    case modules::LayoutAnimation::easeInEaseOut: return {0.42, 0, 0.58, 1};
    default:
      velto::log::line("[ui]", "Unsupported animation type " + std::to_string(animationType));
      return {0.25, 0.1, 0.25, 1};
  }
}

// The cheap checks come first. Then a key must start with the prefix: rfind at 0 is a starts-with
// test. An x or y offset over half a point refuses the hit. With masking, a view shrinking from
// 160 to 100 wide is drawn 130 wide at halfway, so a hit at x 140 is refused.
bool hidesHit(const std::shared_ptr<appkit::CALayer>& layer, appkit::NSPoint p) {
  if (!layer || glidesInFlight == 0) return false;
  bool gliding = false;
  for (const std::string& key : layer->animationKeys())
    if (key.rfind(kKeyPrefix, 0) == 0) {
      gliding = true;
      break;
    }
  if (!gliding) return false;
  Offset o = drawnOffset(*layer);
  if (std::fabs(o.x) > kVisiblyAway || std::fabs(o.y) > kVisiblyAway) return true;
  if (layer->masksToBounds)
    return p.x > layer->bounds.size.width + o.width || p.y > layer->bounds.size.height + o.height;
  return false;
}

// The static initializer runs the lambda once. The framework's implementation is captured before
// the swap so it stays the fallback. The update then reaches the glide by message through
// kGlideView.
void install() {
  static bool installed = [] {
    runtime::Class& cls = modules::LayoutAnimation::runtimeClass();
    auto frameworks = velto_runtime::CurrentImplementation(cls, modules::sel::layoutAnimationUpdateView);
    cls.method(kGlideView, [frameworks](runtime::Object& o, const appkit::ViewRef& view, appkit::NSRect frame,
                                        const std::function<void(bool)>& completion) {
      glideView(static_cast<modules::LayoutAnimation&>(o), view, frame, completion, frameworks);
    });
    velto_runtime::ReplaceMethodWith(&cls, modules::sel::layoutAnimationUpdateView,
                                     [](runtime::Object& o, const appkit::ViewRef& view, appkit::NSRect frame,
                                        const std::function<void(bool)>& completion) {
                                       o.send(kGlideView, view, frame, completion);
                                     });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::glide
