/*
 * Animates a window's reveal and close on the layer of its frame view: enter fades in and can
 * scale up from style.enterScale, while exit fades out, scales to style.exitScale and then orders
 * the window out. Both turn off the window's opacity and shadow for the length of the motion, keep
 * the originals in a static table keyed by window, and put them back at the end. Each motion's
 * cleanup runs from the transaction's completion block and again from a 500 ms main-queue timer,
 * and guards make the second run do nothing. Exit removes a running entrance, and the entrance
 * cleanup stands back while an exit animation is on the layer.
 */
#include "shell/windows/window_motion.h"

#include <chrono>
#include <map>

#include "platform/foundation/dispatch.h"

namespace WindowMotion {

namespace {

// The curve with control points (0.23, 1.0) and (0.32, 1.0).
constexpr std::array<double, 4> kCurve{0.23, 1.0, 0.32, 1.0};
// No reduce-motion setting exists here, so transforms always animate.
constexpr bool kReduceMotion = false;

struct Look {
  bool opaque, shadow;
};

// Allocated once and never freed, so the table stays usable even during static destruction; keys
// are raw window pointers.
std::map<const appkit::NSWindow*, Look>& looks() {
  static auto* table = new std::map<const appkit::NSWindow*, Look>();
  return *table;
}

// Uses the content view's superview if it has one, else the content view, else the window's
// frameView; returns null if none of these gives a layer, and callers then skip the animation.
appkit::ViewRef frameViewOf(const appkit::WindowRef& window) {
  appkit::ViewRef content = window->contentView();
  appkit::ViewRef frame = content && content->superview() ? content->superview() : content;
  if (!frame) frame = window->frameView();
  if (!frame) return nullptr;
  frame->setWantsLayer(true);
  return frame->layer() ? frame : nullptr;
}

void dropShadow(const appkit::WindowRef& window) {
  // Only the first suppression records the look, so an exit that starts during an entrance keeps
  // the original {opaque, shadow} and not the already-cleared one.
  if (!looks().count(window.get())) looks()[window.get()] = Look{window->isOpaque(), window->hasShadow};
  window->setOpaque(false);
  window->hasShadow = false;
}

void restoreShadow(const appkit::WindowRef& window) {
  auto found = looks().find(window.get());
  // With no saved look there is nothing to restore, which makes repeated cleanups harmless.
  if (found == looks().end()) return;
  window->setOpaque(found->second.opaque);
  window->hasShadow = found->second.shadow;
  looks().erase(found);
}

velto::Value transformValue(const appkit::CATransform3D& t) {
  velto::Value::Array numbers;
  // Row by row, so m[0][0..3] are the first four of the 16 numbers.
  for (const auto& row : t.m)
    for (double v : row) numbers.push_back(velto::Value(v));
  return velto::Value(std::move(numbers));
}

appkit::CATransform3D multiply(const appkit::CATransform3D& a, const appkit::CATransform3D& b) {
  appkit::CATransform3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = 0;
      // Row-by-column product r = a·b, where a is applied first in this row-vector convention.
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  return r;
}

appkit::AnimationRef basic(const char* keyPath, velto::Value from, velto::Value to) {
  auto a = std::make_shared<appkit::CABasicAnimation>();
  a->keyPath = keyPath;
  a->fromValue = std::move(from);
  a->toValue = std::move(to);
  return a;
}

appkit::AnimationRef group(std::vector<appkit::AnimationRef> animations, double duration) {
  auto g = std::make_shared<appkit::CABasicAnimation>();
  g->animations = std::move(animations);
  g->duration = duration;
  g->timingFunction = kCurve;
  g->fillMode = "backwards";
  return g;
}

}  // namespace

appkit::CATransform3D scaled(const appkit::CALayer& layer, double s) {
  appkit::NSRect b = layer.bounds;
  // Translation that keeps the bounds' centre fixed. Example: bounds (0,0,100,50), anchor (0,0),
  // s=0.9 gives tx = 0.1·50 = 5 and ty = 0.1·25 = 2.5, so the centre (50,25) scales to (45,22.5)
  // and moves back to (50,25).
  double tx = (1 - s) * (b.midX() - (b.minX() + layer.anchorPoint.x * b.width()));
  double ty = (1 - s) * (b.midY() - (b.minY() + layer.anchorPoint.y * b.height()));
  appkit::CATransform3D scale = appkit::CATransform3D::scale(s, s, 1);
  scale.m[3][0] = tx;
  scale.m[3][1] = ty;
  return multiply(scale, layer.transform);
}

void enter(const appkit::WindowRef& window, const MotionStyle& style, bool scales) {
  // A hidden window, or one with no layer, is only made fully opaque and gets no animation.
  appkit::ViewRef frame = window->isVisible() ? frameViewOf(window) : nullptr;
  if (!frame) {
    window->setAlphaValue(1);
    return;
  }
  auto layer = frame->layer();
  dropShadow(window);
  std::vector<appkit::AnimationRef> animations{basic("opacity", velto::Value(0.0), velto::Value(1.0))};
  if (scales && !kReduceMotion)
    animations.push_back(basic("transform", transformValue(scaled(*layer, style.enterScale)), transformValue(layer->transform)));
  std::weak_ptr<appkit::NSWindow> weakWindow = window;
  std::weak_ptr<appkit::CALayer> weakLayer = layer;
  auto cleanUp = [weakWindow, weakLayer] {
    auto w = weakWindow.lock();
    auto l = weakLayer.lock();
    // While an exit is running, the exit's finish owns the window's look, so the entrance cleanup
    // leaves it alone.
    if (!w || !l || l->animationForKey(kExitKey)) return;
    // The entrance is already gone and the look already restored, so this is a second call with
    // nothing to do.
    if (!l->animationForKey(kEntranceKey) && !looks().count(w.get())) return;
    l->removeAnimationForKey(kEntranceKey);
    restoreShadow(w);
  };
  appkit::CATransaction::begin();
  // Actions are disabled so that setting the frame's alpha to 1 isn't itself implicitly animated.
  appkit::CATransaction::setDisableActions(true);
  appkit::CATransaction::setCompletionBlock(cleanUp);
  frame->setAlphaValue(1);
  layer->addAnimation(group(std::move(animations), style.enterDuration), kEntranceKey);
  appkit::CATransaction::commit();
  appkit::CATransaction::flush();
  window->setAlphaValue(1);
  // Fallback in case the completion block never fires; the guards in cleanUp make a double call a
  // no-op.
  dispatch::Queue::main().after(std::chrono::milliseconds(500), cleanUp);
}

void exit(const appkit::WindowRef& window, const MotionStyle& style, std::function<void()> then) {
  // When the window is hidden or already transparent, `then` runs at once and the window isn't
  // ordered out.
  appkit::ViewRef frame = window->isVisible() && window->alphaValue() > 0 ? frameViewOf(window) : nullptr;
  if (!frame) {
    if (then) then();
    return;
  }
  auto layer = frame->layer();
  // No presentation layer here: what shows is the layer itself.
  appkit::CATransform3D from = layer->transform;
  double opacity = layer->opacity;
  // Removing the entrance first means its cleanup, which may still fire, finds kExitKey and backs
  // off.
  layer->removeAnimationForKey(kEntranceKey);
  dropShadow(window);
  std::vector<appkit::AnimationRef> animations{basic("opacity", velto::Value(opacity), velto::Value(0.0))};
  if (!kReduceMotion)
    animations.push_back(basic("transform", transformValue(from), transformValue(scaled(*layer, style.exitScale))));
  // Shared by the completion block and the timer, so finish does its work once; `once` holds
  // `then` for that single call.
  auto finished = std::make_shared<bool>(false);
  std::weak_ptr<appkit::NSWindow> weakWindow = window;
  std::weak_ptr<appkit::CALayer> weakLayer = layer;
  std::weak_ptr<appkit::NSView> weakFrame = frame;
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  auto finish = [finished, weakWindow, weakLayer, weakFrame, once] {
    if (*finished) return;
    *finished = true;
    auto w = weakWindow.lock();
    if (w) w->orderOut(nullptr);
    appkit::CATransaction::begin();
    appkit::CATransaction::setDisableActions(true);
    if (auto l = weakLayer.lock()) l->removeAnimationForKey(kExitKey);
    // The frame's alpha, set to 0 for the fade, goes back to 1 after ordering out so that a later
    // reveal isn't left transparent.
    if (auto f = weakFrame.lock()) f->setAlphaValue(1);
    appkit::CATransaction::commit();
    if (w) restoreShadow(w);
    if (*once) (*once)();
  };
  appkit::CATransaction::begin();
  appkit::CATransaction::setDisableActions(true);
  appkit::CATransaction::setCompletionBlock(finish);
  // The model value is set to the end state inside the disabled-actions transaction, and the
  // animation group covers the visible fade.
  frame->setAlphaValue(0);
  layer->addAnimation(group(std::move(animations), style.exitDuration), kExitKey);
  appkit::CATransaction::commit();
  dispatch::Queue::main().after(std::chrono::milliseconds(500), finish);
}

}  // namespace WindowMotion
