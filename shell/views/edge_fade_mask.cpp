/*
 * Fades the left and right edges of a React view's content while its first nested scroll view can
 * scroll further that way. A runtime class hooks subview, window, layout and frame-size changes to
 * call watch and applyMask. watch finds the scroll view and subscribes to change notifications
 * from its clip and document views. applyMask turns the horizontal scroll offset into fade
 * strengths and sets a horizontal gradient as the backing layer's mask; watched, watchedDocument,
 * tokens_ and shown carry state between calls.
 */
#include "shell/views/edge_fade_mask.h"

#include <algorithm>
#include <deque>

#include "platform/appkit/notification_names.h"
#include "shell/views/view_modules.h"
#include "shell/views/view_support.h"

namespace views {
namespace {

EdgeFadeMask& mask(runtime::Object& o) { return dynamic_cast<EdgeFadeMask&>(o); }

}  // namespace

runtime::Class& EdgeFadeMask::runtimeClass() {
  // Built once. The overrides call the inherited method first, so layout and sizing are done
  // before the mask is measured.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoEdgeFadeMask", &modules::ReactView::runtimeClass());
    // A new subview may be, or contain, the scroll view.
    c.method(appkit::sel::didAddSubview, [](runtime::Object& o, const appkit::ViewRef&) { mask(o).watch(); });
    c.method(appkit::sel::viewDidMoveToWindow, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::viewDidMoveToWindow, o);
      mask(o).watch();
    });
    c.method(appkit::sel::layout, [&c](runtime::Object& o) {
      callInherited(c, appkit::sel::layout, o);
      mask(o).watch();
      mask(o).applyMask(false);
    });
    c.method(appkit::sel::setFrameSize, [&c](runtime::Object& o, appkit::NSSize size) {
      callInherited(c, appkit::sel::setFrameSize, o, size);
      mask(o).applyMask(false);
    });
    return c;
  }();
  return cls;
}

EdgeFadeMask::EdgeFadeMask(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)), fade(std::make_shared<appkit::CAGradientLayer>()) {
  // applyMask records the fade in kept only when the backing layer is a MaskKeepingLayer.
  makeBackingLayer = [] { return std::make_shared<MaskKeepingLayer>(); };
  setWantsLayer(true);
  // These unit-coordinate points run the gradient left to right across the middle.
  fade->startPoint = {0, 0.5};
  fade->endPoint = {1, 0.5};
}

// The observer callbacks capture this, so they are removed before the object goes.
EdgeFadeMask::~EdgeFadeMask() { stopObserving(); }

std::shared_ptr<appkit::NSScrollView> EdgeFadeMask::firstScrollView(const appkit::NSView& view) {
  // Breadth first, so the shallowest scroll view below this view wins; the view itself isn't
  // tested.
  std::deque<appkit::ViewRef> queue;
  for (const auto& sub : view.subviews()) queue.push_back(sub);
  while (!queue.empty()) {
    appkit::ViewRef next = queue.front();
    queue.pop_front();
    if (auto scroll = std::dynamic_pointer_cast<appkit::NSScrollView>(next)) return scroll;
    for (const auto& sub : next->subviews()) queue.push_back(sub);
  }
  return nullptr;
}

void EdgeFadeMask::stopObserving() {
  for (auto token : tokens_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  tokens_.clear();
}

void EdgeFadeMask::watch() {
  auto current = watched.lock();
  // Keeps the current subscriptions while the same scroll view is still inside this view and shows
  // the same document view.
  if (current && current->isDescendantOf(*this) && current->documentView() == watchedDocument.lock()) return;
  stopObserving();
  auto found = firstScrollView(*this);
  watched = found;
  watchedDocument = found ? found->documentView() : nullptr;
  if (!found) return;
  auto& centre = foundation::NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, const appkit::NSView* view) {
    tokens_.push_back(centre.addObserver(name, static_cast<const runtime::Object*>(view),
                                         [this](const foundation::Notification&) { scrolled(); }));
  };
  auto clip = found->contentView();
  // Makes sure the views post the notifications observed below.
  clip->postsBoundsChangedNotifications = true;
  clip->postsFrameChangedNotifications = true;
  observe(appkit::NSViewBoundsDidChangeNotification, clip.get());
  observe(appkit::NSViewFrameDidChangeNotification, clip.get());
  if (auto document = found->documentView()) {
    document->postsFrameChangedNotifications = true;
    observe(appkit::NSViewFrameDidChangeNotification, document.get());
  }
  // Forced because the target changed, even if the numbers match.
  applyMask(true);
}

void EdgeFadeMask::scrolled() {
  auto current = watched.lock();
  // Re-watches when the scroll view is gone or its document view was replaced.
  if (!current || current->documentView() != watchedDocument.lock()) watch();
  applyMask(false);
}

void EdgeFadeMask::applyMask(bool force) {
  auto backing = layer();
  if (!backing) return;
  double leading = 0, trailing = 0;
  auto scroll = watched.lock();
  auto document = scroll ? scroll->documentView() : nullptr;
  if (scroll && document && onset > 0) {
    appkit::NSRect clip = scroll->contentView()->bounds();
    double x = clip.origin.x;
    // Strength grows over the first onset points of scrolling. With onset 20, a 1000-wide document
    // in a 400-wide clip at x = 10 gives leading 0.5 and trailing min((600 - 10) / 20, 1) = 1.
    // With no scroll view, no document or onset <= 0, both stay 0 and the mask is taken off.
    leading = std::clamp(x / onset, 0.0, 1.0);
    trailing = std::clamp((std::max(document->frame().size.width - clip.size.width, 0.0) - x) / onset, 0.0, 1.0);
  }
  appkit::NSRect b = bounds();
  bool show = (leading > 0 || trailing > 0) && b.size.width > 0;
  // When hiding, any mask other than fade counts as already in place.
  bool stateMatches = show ? backing->mask == fade : backing->mask == nullptr || backing->mask != fade;
  // Skips the work when nothing compared here has changed; the settings themselves aren't
  // compared, so the property setters pass force.
  if (!force && shown && shown->leading == leading && shown->trailing == trailing && shown->bounds == b && stateMatches)
    return;
  shown = Shown{leading, trailing, b};
  auto keeping = std::dynamic_pointer_cast<MaskKeepingLayer>(backing);
  withoutActions([&] {
    if (show) {
      fade->frame = b;
      // Each ramp covers fadeWidth points, capped at half the width so the two ramps don't cross:
      // 24 of 200 gives stops 0, 0.12, 0.88, 1.
      double e = std::min(fadeWidth / b.size.width, 0.5);
      fade->locations = {0, e, 1 - e, 1};
      // Edge alpha falls to floor at full strength, so floor 0.2 with leading 0.5 gives 0.6. The
      // mask's alpha decides how much content shows.
      fade->colors = {{0, 0, 0, 1 - leading * (1 - floor)}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1 - trailing * (1 - floor)}};
      if (keeping) keeping->kept = fade;
      // Assigned only when different, and removed below only when it is this fade.
      if (backing->mask != fade) backing->mask = fade;
    } else {
      if (keeping) keeping->kept.reset();
      if (backing->mask == fade) backing->mask = nullptr;
    }
  });
}

modules::ModuleDefinition EdgeFadeMaskModule::definition() {
  modules::ModuleDefinition d;
  d.name("VeltoEdgeFadeMask");
  d.view<EdgeFadeMask>([](modules::ViewBuilder<EdgeFadeMask>& v) {
    // Each setter stores the value and forces a reapply; the comma expression does both.
    v.prop("fadeWidth", [](EdgeFadeMask& m, double value) { m.fadeWidth = value, m.applyMask(true); })
        .prop("floor", [](EdgeFadeMask& m, double value) { m.floor = value, m.applyMask(true); })
        .prop("onset", [](EdgeFadeMask& m, double value) { m.onset = value, m.applyMask(true); });
  });
  return d;
}

}  // namespace views
