/*
 * Replaces hit testing on the framework's base view and on RCTView. The base view refuses a view
 * whose alpha or layer opacity is under kClear unless its associated keep flag is set. It then
 * converts the point into the view's coordinates and hands it to hitTest:withEvent:. On RCTView,
 * that method applies pointer-events, a glide's hidesHit and, while a window routes a scroll-wheel
 * event, a refusal outside bounds, then asks subviews front to back. The window's sendEvent: sets
 * the wheel flag and restores it around each event.
 */
#include "uikit-adaptations/hit_testing.h"

#include "base/log.h"
#include "platform/appkit/window.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/glide.h"

namespace uikit::hit_testing {
namespace {

using appkit::NSPoint;
using appkit::ViewRef;
using modules::PointerEvents;
using modules::ReactView;

// Process-wide. It is saved and restored around each sendEvent:, so a nested send sees its own
// event's type and the outer value returns afterwards.
bool wheelRouting = false;
// Only the address matters, as a unique key for the associated flag.
const char kKeepsKey = 0;

// A view that never set the flag keeps hits only by being opaque enough.
bool keepsHits(const runtime::Object& view) { return view.associatedOr<bool>(&kKeepsKey, false); }

// The framework's hit test of RCTView, point in the view's own coordinates.
ViewRef hitTestWithEvent(ReactView& view, NSPoint p) {
  // A view that is hidden or has pointer-events none takes no hit, nor do any of its subviews.
  if (view.pointerEvents() == PointerEvents::none || view.isHidden()) return nullptr;
  if (glide::hidesHit(view.layer(), p)) return nullptr;
  bool in = view.bounds().contains(p);
  // While a wheel event is routed, a point outside the bounds also skips subviews that stick out,
  // so the wheel reaches what lies under the pointer.
  if (!in && wheelRouting) return nullptr;
  ViewRef subviewHit;
  bool clips = view.layer() && view.layer()->masksToBounds;
  PointerEvents rule = view.pointerEvents();
  // Subviews are asked unless the rule is boxOnly. Outside the bounds they are asked only when the
  // layer doesn't clip, since clipped subviews aren't drawn there.
  if (rule != PointerEvents::boxOnly && (in || !clips)) {
    // Subviews lie by z-index, the front one last; module views' own subviews take part too.
    auto subviews = view.subviews();
    // The walk goes from the front and the first hit wins.
    for (auto it = subviews.rbegin(); it != subviews.rend() && !subviewHit; ++it) subviewHit = (*it)->hitTest(p);
  }
  ViewRef self = std::static_pointer_cast<appkit::NSView>(view.shared_from_this());
  // boxNone never returns the view itself, and boxOnly ignores subviews. Unspecified, like any
  // unknown value after logging, prefers a subview's hit over the view.
  switch (rule) {
    case PointerEvents::boxNone: return subviewHit;
    case PointerEvents::boxOnly: return in ? self : nullptr;
    case PointerEvents::unspecified: return subviewHit ? subviewHit : (in ? self : nullptr);
    default:
      velto::log::line("[ui]", "Invalid pointer-events specified " + std::to_string(static_cast<int>(rule)));
      return subviewHit ? subviewHit : (in ? self : nullptr);
  }
}

// The base view's entry point from AppKit, point in the superview's coordinates.
ViewRef hitTest(appkit::NSView& view, NSPoint p) {
  if (!keepsHits(view)) {
    if (view.alphaValue() < kClear) return nullptr;
    if (view.layer() && view.layer()->opacity < kClear) return nullptr;
  }
  ViewRef superview = view.superview();
  // A view without a superview uses the point as given.
  NSPoint local = superview ? view.convertPointFromView(p, superview.get()) : p;
  // A view that lacks the UI's method takes no hit through this path.
  if (view.responds(kHitTestWithEvent)) return view.send(kHitTestWithEvent, local, appkit::EventRef());
  return nullptr;
}

}  // namespace

bool routingWheel() { return wheelRouting; }

void install() {
  static bool installed = [] {
    runtime::Class& base = ReactView::uiViewClass();
    // The flag is read and written through messages, so key access and direct sends share one
    // state.
    base.method(kKeepsHitsWhileClear, [](runtime::Object& o) { return keepsHits(o); });
    base.method(kSetKeepsHitsWhileClear, [](runtime::Object& o, bool keep) {
      o.setAssociated(&kKeepsKey, keep);
      // Announces the change to observers of the key.
      o.didChangeValue("veltoKeepsHitsWhileClear");
    });
    base.property(
        "veltoKeepsHitsWhileClear", [](const runtime::Object& o) { return velto::Value(keepsHits(o)); },
        [](runtime::Object& o, const velto::Value& v) {
          // A bool is taken as is and a nonzero number counts as true, so 2 gives true. Any other
          // type gives false.
          o.send(kSetKeepsHitsWhileClear, v.isBool() ? v.asBool() : v.isNumber() && v.asDouble() != 0);
        });
    base.method(appkit::sel::hitTest, [](runtime::Object& o, NSPoint p) {
      return hitTest(static_cast<appkit::NSView&>(o), p);
    });
    runtime::Class& view = ReactView::runtimeClass();
    view.method(kHitTestWithEvent, [](runtime::Object& o, NSPoint p, const appkit::EventRef&) {
      return hitTestWithEvent(static_cast<ReactView&>(o), p);
    });
    // The framework's own entry point of RCTView is the base view's.
    velto_runtime::ReplaceMethodWith(&view, appkit::sel::hitTest, [](runtime::Object& o, NSPoint p) {
      return hitTest(static_cast<appkit::NSView&>(o), p);
    });
    // A window tells hit tests while it routes a scroll-wheel event; nested sends see their own.
    velto_runtime::ReplaceMethod(&appkit::NSWindow::runtimeClass(), appkit::sel::sendEvent, [](auto previous) {
      return runtime::Implementation<void(const appkit::EventRef&)>(
          [previous](runtime::Object& o, const appkit::EventRef& e) {
            bool saved = wheelRouting;
            wheelRouting = e && e->type() == appkit::NSEventType::scrollWheel;
            previous(o, e);
            wheelRouting = saved;
          });
    });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::hit_testing
