/*
 * Keeps a React view's far-off subviews mounted but hidden, instead of unmounting them, when the
 * view has removeClippedSubviews on and sits inside a scroll view. install replaces setHidden: so
 * the platform always gets hidden || clipped. It also registers views that turn the behaviour on,
 * and gives the hover engine one callback that runs a pass over every registered view and one that
 * says whether any exist. A pass finds the nearest scroll view's clip view, grows its bounds by
 * kKeptMargin, and then hides or reveals each React subview by its frame. Scroll passes may hide;
 * every other pass only reveals.
 */
#include "uikit-adaptations/clipped_subviews.h"

#include <cmath>
#include <memory>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/replace_method.h"
#include "uikit-adaptations/associated_state.h"
#include "uikit-adaptations/hover_engine.h"
#include "uikit-adaptations/weak_set.h"

namespace uikit::clipped_subviews {
namespace {

using appkit::NSRect;
using modules::ReactView;

// Per-view state, stored as associated state on the view. clippedOnce and clippedTo record the
// clip bounds at the last scroll pass that ran, for pass's skip test.
struct ClipState {
  bool hidden = false;   // what the UI (or anyone calling setHidden:) asked for
  bool clipped = false;  // hidden by the parent's clipping
  bool clippedOnce = false;
  NSRect clippedTo;
};
// Only this variable's address is used: it is the key under which each view's ClipState is
// associated.
const char kClipKey = 0;

ClipState& state(ReactView& v) { return associatedState<ClipState>(v, &kClipKey); }

WeakSet<ReactView>& clippingViews() {
  // Made on first call and never deleted. The replaced removeClippedSubviews setter adds and
  // removes views here.
  static auto* views = new WeakSet<ReactView>();
  return *views;
}

// The setHidden: implementation ReactView had before install replaced it. Every change to what the
// platform shows goes through it, with hidden || clipped.
runtime::Implementation<void(bool)>& appKitSetHidden() {
  static runtime::Implementation<void(bool)> imp;
  return imp;
}

// Whether the workspace reports a screen reader or switch control on (a workspace that keeps
// no such keys reports neither).
bool accessibilityOn() {
  auto& workspace = appkit::NSWorkspace::shared();
  auto on = [&](const char* key) {
    velto::Value v = workspace.valueForKey(key);
    return v.isBool() && v.asBool();
  };
  return on("voiceOverEnabled") || on("switchControlEnabled");
}

void setClipped(ReactView& view, bool clipped) {
  ClipState& s = state(view);
  // Repeats return early, so an unchanged clip does not call the platform setter again. For
  // example, if the UI hid a view and it is then unclipped, hidden || clipped stays true and the
  // view stays hidden.
  if (s.clipped == clipped) return;
  s.clipped = clipped;
  appKitSetHidden()(view, clipped || s.hidden);
}

void pass(ReactView& view, bool fromScroll) {
  // A view outside any window is left untouched. The viewDidMoveToWindow hook asks for a layout
  // pass once the view gains a window.
  if (!view.window()) return;
  std::shared_ptr<appkit::NSClipView> clip;
  // Walks up the ancestors to the nearest scroll view. Its content view's bounds are the visible
  // rect in the clip view's own coordinates.
  for (appkit::ViewRef s = view.superview(); s && !clip; s = s->superview())
    if (auto scroll = std::dynamic_pointer_cast<appkit::NSScrollView>(s)) clip = scroll->contentView();
  if (!clip) return;
  NSRect visible = clip->bounds();
  bool a11y = accessibilityOn();
  ClipState& s = state(view);
  // Skips a scroll pass while the clip view keeps its size and has moved less than kSkipBelow on
  // both axes since the last scroll pass that ran. For example, a pass at y 150 followed by a
  // scroll to y 210 (60 < 100) is skipped, while a scroll to y 260 runs. Layout passes and passes
  // with accessibility on never skip.
  if (fromScroll && !a11y && s.clippedOnce && visible.size == s.clippedTo.size &&
      std::fabs(visible.origin.x - s.clippedTo.origin.x) < kSkipBelow &&
      std::fabs(visible.origin.y - s.clippedTo.origin.y) < kSkipBelow)
    return;
  // Only scroll passes record the bounds, so the skip distance is measured from the last scroll
  // pass that ran, not from each scroll step.
  if (fromScroll) {
    s.clippedOnce = true;
    s.clippedTo = visible;
  }
  // Visible {0,150} of height 200 grows to y -150 through 650, a height of 800.
  NSRect grown{{visible.origin.x - kKeptMargin, visible.origin.y - kKeptMargin},
               {visible.size.width + 2 * kKeptMargin, visible.size.height + 2 * kKeptMargin}};
  // The grown rect is converted into this view's coordinates, where its subviews' frames live.
  NSRect kept = clip->convertRectToView(grown, &view);
  appkit::ViewRef focused;
  // Keeps the first responder only if it is this view or lies inside it; the subview holding it is
  // never hidden.
  if (auto first = std::dynamic_pointer_cast<appkit::NSView>(view.window()->firstResponder());
      first && first->isDescendantOf(view))
    focused = first;
  for (const auto& sub : view.subviews()) {
    auto* child = dynamic_cast<ReactView*>(sub.get());
    if (!child) continue;
    // With a screen reader or switch control on, every React subview is unclipped and none is
    // hidden.
    if (a11y) {
      setClipped(*child, false);
      continue;
    }
    NSRect f = sub->frame();
    // A frame is far only when it lies wholly outside the kept rect on one axis; a frame that
    // touches an edge counts as near.
    bool far = f.maxY() < kept.minY() || f.minY() > kept.maxY() || f.maxX() < kept.minX() || f.minX() > kept.maxX();
    if (far && focused && (focused == sub || focused->isDescendantOf(*sub))) far = false;
    // Scroll passes set clipped to far in both directions. Other passes only unclip, so a row that
    // drifted far since the last scroll pass stays shown until the next scroll pass.
    if (fromScroll) setClipped(*child, far);
    else if (!far) setClipped(*child, false);
  }
}

// A plain static cast; it is used only on objects of ReactView's runtime class.
ReactView& self(runtime::Object& o) { return static_cast<ReactView&>(o); }

void everyClippingView(bool fromScroll) {
  // Each registered view runs pass through the kClipSubviewsHiding method that install adds.
  for (const auto& v : clippingViews().allObjects()) v->send(kClipSubviewsHiding, fromScroll);
}

bool anyClippingView() { return !clippingViews().empty(); }

}  // namespace

void install() {
  // The static initialiser runs the lambda once per process, however often install is called.
  static bool installed = [] {
    runtime::Class& cls = ReactView::runtimeClass();
    // Taken before setHidden: is replaced below, so it holds the previous implementation rather
    // than the replacement.
    appKitSetHidden() = velto_runtime::CurrentImplementation(cls, appkit::sel::setHidden);
    cls.method(kClipSubviewsHiding, [](runtime::Object& o, bool fromScroll) { pass(self(o), fromScroll); });
    cls.method(kSetClipped, [](runtime::Object& o, bool clipped) { setClipped(self(o), clipped); });
    // Records the UI's own request; the platform still gets it combined with the clip.
    velto_runtime::ReplaceMethodWith(&cls, appkit::sel::setHidden, [](runtime::Object& o, bool hidden) {
      ClipState& s = state(self(o));
      s.hidden = hidden;
      appKitSetHidden()(o, hidden || s.clipped);
    });
    velto_runtime::ReplaceMethodWith(&cls, modules::sel::setRemoveClippedSubviews, [](runtime::Object& o, bool on) {
      ReactView& view = self(o);
      // Repeated values change nothing.
      if (view.removeClippedSubviews == on) return;
      view.removeClippedSubviews = on;
      if (on) {
        // Registers the view and sends the class object kLayoutChanged.
        clippingViews().add(std::static_pointer_cast<ReactView>(view.shared_from_this()));
        ReactView::runtimeClass().classObject().send(hover::kLayoutChanged);
      } else {
        // Turning the behaviour off unregisters the view and unclips every React subview at once;
        // a subview the UI itself hid stays hidden.
        clippingViews().remove(view);
        for (const auto& sub : view.subviews())
          if (auto* child = dynamic_cast<ReactView*>(sub.get())) child->send(kSetClipped, false);
      }
    });
    // The framework's unmounting pass is the reveal pass.
    velto_runtime::ReplaceMethodWith(&cls, modules::sel::updateClippedSubviews,
                                     [](runtime::Object& o) { o.send(kClipSubviewsHiding, false); });
    // A subview that moves to another superview is no longer clipped by the old one.
    velto_runtime::ReplaceMethod(&cls, appkit::sel::viewDidMoveToSuperview, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        previous(o);
        // Runs after the previous implementation, so a view moved to a new superview is shown
        // again unless the UI hid it.
        o.send(kSetClipped, false);
      });
    });
    velto_runtime::ReplaceMethod(&cls, appkit::sel::viewDidMoveToWindow, [](auto previous) {
      return runtime::Implementation<void()>([previous](runtime::Object& o) {
        previous(o);
        if (self(o).removeClippedSubviews) ReactView::runtimeClass().classObject().send(hover::kLayoutChanged);
      });
    });
    // Hands the hover engine the pass over every registered view and the test for whether any are
    // registered.
    hover::setClippingPass(everyClippingView, anyClippingView);
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::clipped_subviews
