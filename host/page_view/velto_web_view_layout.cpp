// Page layout: the page view (and developer tools docked beside it) at the view's bounds, pages
// of other tabs shown for a moment at the same bounds, and the render widget's full-size layers
// put back at its layer's bounds whenever they drift, counted for diagnostics.
#include <cmath>
#include <deque>

#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/layer.h"
#include "platform/engine/page_view.h"

namespace {

// The layer fit the render widget layers get on their layouts.
void fitWidgetLayer(appkit::CALayer& layer) {
  appkit::NSRect b = layer.bounds;
  VeltoWebView::noteContentLayout(false, 0);
  for (const auto& sub : layer.sublayers()) {
    if (sub->autoresizingMask != 18 || sub->frame == b) continue;
    appkit::NSRect f = sub->frame;
    auto larger = [](double a, double c) { return std::fabs(a) > std::fabs(c) ? a : c; };
    double dx = larger(f.minX() - b.minX(), f.maxX() - b.maxX());
    double dy = larger(f.minY() - b.minY(), f.maxY() - b.maxY());
    double drift = std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
    if (drift >= 0.5) VeltoWebView::noteContentFit(drift);
    velto_panes::WithoutAnimations([&] { sub->frame = b; });
  }
}

}  // namespace

void VeltoWebView::layoutPage() {
  appkit::NSRect b = bounds();
  for (const auto& other : {reveal_.frontedPage.lock(), standIn_.page.lock()})
    if (other && other->superview().get() == this) other->setFrame(b);
  auto page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  if (!page || page->superview().get() != this) return;
  // A page that isn't painting keeps its last size while its view is collapsed.
  if (b.isEmpty() && !page->frame().isEmpty() && !paints()) return;
  page->setFrame(b);
  std::deque<appkit::ViewRef> queue{page};
  while (!queue.empty()) {
    appkit::ViewRef v = queue.front();
    queue.pop_front();
    if (!v->isKindOf(engine::ZozuvIzirPageView::renderViewClass())) {
      for (const auto& sub : v->subviews()) queue.push_back(sub);
      continue;
    }
    if (auto layer = v->layer()) fitWidgetLayer(*layer);
  }
}
