/*
 * Defines a layer-backed, flipped view type for the peek stage, registered with the runtime class
 * system. Its hit test refuses points while the container is marked hitsOnlyWhenShown and is
 * nearly invisible. Helpers multiply opacities up to the stage, keep exactly one subview, detect
 * whether the content layer is laid out top-down, and expose the inherited hit test so the stage
 * can bypass the rule.
 */
#include "shell/peek/peek_container.h"

#include <cmath>

#include "shell/peek/peek_stage.h"
#include "shell/views/view_support.h"

namespace peek {

runtime::Class& PeekContainer::runtimeClass() {
  // The class is defined once, on first call. The lambdas capture c, which is this static class
  // object and so outlives them.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("PeekContainer", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::hitTest, [&c](runtime::Object& o, appkit::NSPoint point) -> appkit::ViewRef {
      auto& self = dynamic_cast<PeekContainer&>(o);
      // The threshold applies to the product of opacities. For example, opacity 0.5 under a parent
      // at 0.01 gives 0.005, so the point passes through.
      if (self.hitsOnlyWhenShown && self.shownOpacity() < 0.01) return nullptr;
      return views::callInherited(c, appkit::sel::hitTest, o, point);
    });
    return c;
  }();
  return cls;
}

PeekContainer::PeekContainer() : appkit::NSView(runtimeClass()) {}

std::shared_ptr<PeekContainer> PeekContainer::make() {
  auto container = std::make_shared<PeekContainer>();
  container->setWantsLayer(true);
  return container;
}

double PeekContainer::shownOpacity() const {
  double product = 1;
  // The walk stops at the first PeekStage ancestor, so the stage's own opacity is excluded, or at
  // the root. Views without a layer contribute a factor of 1.
  for (const appkit::NSView* v = this; v && !dynamic_cast<const PeekStage*>(v); v = v->superview().get())
    if (auto layer = v->layer()) product *= layer->opacity;
  return product;
}

void PeekContainer::hold(const appkit::ViewRef& view) {
  std::vector<appkit::ViewRef> now = subviews();
  // Returns early when the container already holds exactly this view, or holds nothing and view is
  // null, so the subview is not removed and re-added.
  if (view ? (now.size() == 1 && now.front() == view) : now.empty()) return;
  for (const auto& old : now)
    if (old != view) old->removeFromSuperview();
  if (view && view->superview().get() != this) addSubview(view);
}

bool PeekContainer::topDown() const {
  std::vector<appkit::ViewRef> views = subviews();
  if (views.empty() || !views.front()->layer()) return true;
  const appkit::ViewRef& first = views.front();
  double layerY = first->layer()->frame.minY();
  // Compares the layer's minY with the view's top-down minY and with its flipped minY; the nearer
  // one wins, and a tie counts as top-down. With height 100 and a subview frame at y 10 and height
  // 20, a layer at y 10 is top-down, while a layer at y 70 is not.
  return std::fabs(layerY - first->frame().minY()) <= std::fabs(layerY - (frame().size.height - first->frame().maxY()));
}

appkit::ViewRef PeekContainer::plainHitTest(appkit::NSPoint pointInSuperview) {
  return views::callInherited(runtimeClass(), appkit::sel::hitTest, *this, pointInSuperview);
}

}  // namespace peek
