// First-paint holds: a new page the user is about to see (or any page loading in the Riredo
// window) is kept at opacity 0 until it has painted, then fades in over 0.16 s. What ends a hold
// first wins: the page script's report, the end of loading (with 1 s for the script to report, or
// the compositor's next frame for a page without one), a press on the page, or 4 s.
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "host/velto_events.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;

constexpr int kDetached = 4;

std::weak_ptr<VeltoWebView> heldWeakOf(VeltoWebView& view) { return SelfOf(view); }

}  // namespace

void VeltoWebView::holdPageUntilPainted(bool cold) {
  auto w = window();
  bool riredo = velto_panes::IsRiredoWindow(w);
  bool counted = cold && !riredo && !temporary_ && !standalone_ && extensionHost_.value_or("").empty() &&
                 (visible_ || reveal_.active);
  auto page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  if (firstPaint_.held || firstPaint_.settled || !page || page->superview().get() != this) return;
  if (!riredo && !counted) return;
  firstPaint_.held = true;
  firstPaint_.coldTab = counted;
  firstPaint_.heldAt = appkit::CACurrentMediaTime();
  firstPaint_.heldEpoch = VeltoEvents::consentEpoch();
  page->setWantsLayer(true);
  firstPaint_.opacity = page->layer()->opacity;
  velto_panes::WithoutAnimations([&] { page->layer()->opacity = 0; });
  // The script answers with "firstPaint" once painted; one that isn't running yet is asked again
  // when it says hello.
  callFrame("", "firstPaint", "{}");
  uint64_t generation = ++firstPaint_.generation;
  dispatch::Queue::main().after(4s, [weak = heldWeakOf(*this), generation] {
    auto view = weak.lock();
    if (view && view->firstPaint_.generation == generation) view->showHeldPage(int(FirstPaintEnd::timedOut));
  });
}

void VeltoWebView::showHeldPage(int end) {
  if (!firstPaint_.held) return;
  firstPaint_.held = false;
  firstPaint_.settled = true;
  ++firstPaint_.generation;
  double heldSeconds = appkit::CACurrentMediaTime() - firstPaint_.heldAt;
  // A hold begun under another consent epoch isn't counted.
  if (firstPaint_.coldTab && !firstPaint_.heldEpoch.empty() && firstPaint_.heldEpoch == VeltoEvents::consentEpoch() &&
      end != kDetached && end >= 0 && end <= int(FirstPaintEnd::timedOut)) {
    noteFirstPaintHeld();
    noteFirstPaintHoldEnded(FirstPaintEnd(end), heldSeconds);
  }
  char line[160];
  std::snprintf(line, sizeof line, " shows its held page after %.0f ms (end %d)", heldSeconds * 1000, end);
  velto_panes::TraceVisibility(transferKey() + line);
  auto page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  auto layer = page ? page->layer() : nullptr;
  if (!layer) return;
  velto_panes::WithoutAnimations([&] {
    layer->opacity = firstPaint_.opacity;
    if (end == kDetached) return;
    auto fade = std::make_shared<appkit::CABasicAnimation>();
    fade->keyPath = "opacity";
    fade->fromValue = 0.0;
    fade->toValue = firstPaint_.opacity;
    fade->duration = 0.16;
    fade->timingFunction = std::array<double, 4>{0.23, 1.0, 0.32, 1.0};
    layer->addAnimation(fade, "velto.held.page");
  });
}

void VeltoWebView::showHeldPageAfterLoad() {
  if (!firstPaint_.held) return;
  if (!firstPaint_.scripted) return showHeldPageOnNextFrame();
  uint64_t generation = firstPaint_.generation;
  dispatch::Queue::main().after(1s, [weak = heldWeakOf(*this), generation] {
    auto view = weak.lock();
    if (view && view->firstPaint_.held && view->firstPaint_.generation == generation)
      view->showHeldPage(int(FirstPaintEnd::loaded));
  });
}

void VeltoWebView::showHeldPageOnNextFrame() {
  if (!firstPaint_.held) return;
  auto widget = velto_panes::RenderWidgetIn(tab_ ? appkit::ViewRef(tab_->view()) : nullptr);
  if (!widget) return showHeldPage(int(FirstPaintEnd::loaded));
  showHeldPageWhenFrameLeaves(velto_panes::FrameMarkOf(widget), firstPaint_.generation,
                              appkit::CACurrentMediaTime() + 0.5);
}

void VeltoWebView::showHeldPageWhenFrameLeaves(VeltoFrameMark mark, uint64_t generation, double until) {
  // One 120 Hz frame.
  dispatch::Queue::main().after(8333333ns, [weak = heldWeakOf(*this), mark = std::move(mark), generation, until] {
    auto view = weak.lock();
    if (!view || !view->firstPaint_.held || view->firstPaint_.generation != generation) return;
    auto widget = velto_panes::RenderWidgetIn(view->tab_ ? appkit::ViewRef(view->tab_->view()) : nullptr);
    if (widget && velto_panes::FrameMarkOf(widget) == mark && appkit::CACurrentMediaTime() < until)
      return view->showHeldPageWhenFrameLeaves(mark, generation, until);
    view->showHeldPage(int(FirstPaintEnd::loaded));
  });
}

void VeltoWebView::holdCreatedPageShown() {
  if (!tab_ || !firstPaint_.created) return;
  firstPaint_.created = false;
  if (tab_->loading()) holdPageUntilPainted(true);
}
