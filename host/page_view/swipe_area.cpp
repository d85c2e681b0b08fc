/*
 * Defines the swipe area's runtime class on top of the React view class, overriding hit testing so
 * clicks pass through and window moves so the area registers with the swipe tracker while it is in
 * a window and unregisters when it leaves one. The rest ties the area to a pager shared by key:
 * setNativePager joins, switches or leaves that pager and configures it. leavePager detaches and
 * prunes it. Pager input from the tracker is forwarded with the area itself. devLocate reports the
 * area's frame within the window's UI root.
 */
#include "host/page_view/swipe_area.h"

#include "host/windows/interface_scale.h"
#include "platform/foundation/dispatch.h"

runtime::Class& SwipeArea::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("VeltoSwipeArea", &modules::ReactView::runtimeClass());
    // A class that already carries its own hitTest: is returned unchanged, so the methods are
    // added only once.
    if (c.ownMethod("hitTest:")) return c;
    // Clicks fall through the area and everything inside it.
    c.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
    // The tracker considers only areas on screen.
    c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
      // The inherited implementation runs first, so the React view handles the window change
      // before the tracker registration.
      auto inherited = modules::ReactView::runtimeClass().instanceMethod("viewDidMoveToWindow")->implementation();
      (*inherited.as<void()>())(o);
      auto view = std::static_pointer_cast<appkit::NSView>(o.shared_from_this());
      if (view->window()) {
        VeltoSwipe::addTarget(view);
      } else {
        VeltoSwipe::removeTarget(view);
      }
    });
    return c;
  }();
  return cls;
}

SwipeArea::SwipeArea(std::shared_ptr<modules::AppContext> context)
    : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

SwipeArea::~SwipeArea() {
  // The area has left the pager's weak areas by the time this runs.
  if (auto pager = std::move(pager_)) dispatch::Queue::main().async([pager] { pager->prune(); });
}

std::shared_ptr<SwipeArea> SwipeArea::self() { return std::static_pointer_cast<SwipeArea>(shared_from_this()); }

void SwipeArea::leavePager() {
  if (!pager_) return;
  // pager_ is empty before removeArea and prune run, so hasNativePager already answers false
  // during them.
  std::shared_ptr<Pager> old = std::move(pager_);
  pager_.reset();
  old->removeArea(this);
  old->prune();
}

void SwipeArea::setNativePager(const std::optional<PagerConfig>& config) {
  if (!config) {
    leavePager();
    return;
  }
  // The same key keeps the pager and only reconfigures it; a first config or a changed key leaves
  // the old pager and joins the key's one.
  if (!pager_ || pager_->key() != config->key) {
    leavePager();
    pager_ = Pager::forKey(config->key);
    pager_->addArea(self());
    // A newly mounted area starts where the carousel stands.
    if (pager_->configured()) pager_->sendPositionTo(*this);
  }
  // Width and configuration are applied on every call, including when the key is unchanged.
  pagerWidth_ = config->width;
  pager_->configure(config->selected, config->count, config->ack, config->order);
}

void SwipeArea::pagerInput(const std::string& phase, double distance, int32_t direction, double timestamp) {
  if (pager_) pager_->input(self(), phase, distance, direction, timestamp);
}

velto::Value SwipeArea::devLocate() {
  appkit::WindowRef w = window();
  if (!w) return velto::Value();
  appkit::ViewRef root = VeltoInterfaceScale::rootOfWindow(w);
  if (!root) root = w->contentView();
  if (!root) return velto::Value();
  appkit::NSRect r = convertRectToView(bounds(), root.get());
  // An unflipped root measures y upward, so it is turned into a distance from the top: root height
  // 600 and rect y 100 with height 50 give 600 - 150 = 450.
  double y = root->isFlipped() ? r.origin.y : root->bounds().height() - (r.origin.y + r.height());
  return velto::Value(velto::Value::Object{{"windowNumber", static_cast<int64_t>(w->windowNumber())},
                                           {"x", r.origin.x},
                                           {"y", y},
                                           {"width", r.width()},
                                           {"height", r.height()}});
}
