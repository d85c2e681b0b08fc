// Frame holds at page swaps: a cold page that replaces another at the same place keeps its view
// transparent until its render widget presents a new frame (0.25 s at most), while the page it
// replaces stays up with its pane above (0.3 s at most); then both change in one transaction.
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;

// Process-wide list of views waiting for a first frame, plus whether a main run-loop observer is
// installed to poll them. The entries are weak pointers, so a view that goes away drops out of the
// list instead of being kept alive by it.
struct AwaitingFrames {
  std::vector<std::weak_ptr<VeltoWebView>> views;
  bool watching = false;
  foundation::RunLoop::ObserverID observer = 0;
};
// Allocated on first use and never deleted, so the run-loop observer can still reach the list
// however late it runs.
AwaitingFrames& awaiting() {
  static auto* a = new AwaitingFrames();
  return *a;
}

// True only when the view's page is directly its own subview; a page currently placed in another
// view does not count.
bool pageHere(const VeltoWebView& view) {
  auto page = velto_panes::PageOf(view);
  return page && page->superview().get() == &view;
}

// The UI's New Tab pane lingering over the view while a new page loads.
appkit::ViewRef lingeringPaneOver(const VeltoWebView& view) {
  // Climbs through every ancestor and scans all of its subviews, so the pane is found whether it
  // sits beside the view or beside any container above it. The first visible subview with the
  // "velto.lingeringPane" tag wins.
  for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview())
    for (const auto& sub : ancestor->subviews())
      if (!sub->isHidden() && velto_panes::ReactTagOf(sub) == "velto.lingeringPane") return sub;
  return nullptr;
}

// Installs at most one before-waiting observer on the main run loop. Each pass polls the awaiting
// views and prunes the dead ones, and the observer removes itself once the list is empty. A later
// hold installs a new one.
void watchFrames() {
  auto& a = awaiting();
  if (a.watching) return;
  a.watching = true;
  a.observer = foundation::RunLoop::main().addBeforeWaitingObserver(
      [] {
        VeltoWebView::checkFrames();
        auto& s = awaiting();
        std::erase_if(s.views, [](const auto& w) { return w.expired(); });
        if (!s.views.empty() || !s.watching) return;
        s.watching = false;
        foundation::RunLoop::main().removeObserver(s.observer);
      },
      true);
}

}  // namespace

// Two views share a screen when they are distinct, sit in the same window, belong to the same
// profile and have equal InWindow values. A view with no window shares with none.
bool VeltoWebView::sharesScreenWith(const VeltoWebView& other) const {
  auto w = window();
  return &other != this && w && other.window() == w && other.profile_ == profile_ &&
         velto_panes::InWindow(*this) == velto_panes::InWindow(other);
}

// Decides whether this view's page can stand in while the other view waits. It must own a shown
// page, not be waiting for a frame itself, and be visible with nonzero alpha.
bool VeltoWebView::showsPageFor(const VeltoWebView& other) const {
  auto page = velto_panes::PageOf(*this);
  return sharesScreenWith(other) && pageHere(*this) && !page->isHidden() && !frameHold_.awaiting &&
         alphaValue() > 0 && !isHiddenOrHasHiddenAncestor();
}

// Starts a hold only for a cold swap. The page is still hidden, and the view is visible or
// revealing, in a window that is not a Riredo window, with a non-empty in-window rect. Another
// page or a lingering pane shows in its place, and the render widget is still hidden.
void VeltoWebView::beginFrameHoldIfCold() {
  if (frameHold_.awaiting || standalone_ || !window() || !pageHere(*this)) return;
  auto page = velto_panes::PageOf(*this);
  if (!page->isHidden() || !(visible_ || reveal_.active) || velto_panes::IsRiredoWindow(window())) return;
  if (velto_panes::InWindow(*this).isEmpty()) return;
  std::shared_ptr<VeltoWebView> over;
  // When several views qualify, the last one in LiveViews order is kept.
  for (const auto& view : velto_web_view::LiveViews())
    if (view->showsPageFor(*this)) over = view;
  if (!over && !(visible_ && lingeringPaneOver(*this))) return;
  auto widget = velto_panes::RenderWidgetIn(page);
  if (!widget || !widget->isHiddenOrHasHiddenAncestor()) return;
  frameHold_.awaiting = true;
  frameHold_.tookOverFrom = over;
  frameHold_.tookOverAt = appkit::CACurrentMediaTime();
  frameHold_.mark = velto_panes::FrameMarkOf(widget);
  // The generation ties the 250 ms timer to this hold. Ending the hold bumps it, so a timer left
  // over from an earlier hold finds a mismatch and does nothing.
  uint64_t generation = ++frameHold_.generation;
  awaiting().views.push_back(SelfOf(*this));
  watchFrames();
  velto_panes::TraceVisibility(transferKey() + " waits for its first frame over " +
                               (over ? over->transferKey() : std::string("a lingering pane")));
  dispatch::Queue::main().after(250ms, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (view && view->frameHold_.awaiting && view->frameHold_.generation == generation) view->frameShown(false);
  });
}

// Copies strong references first because frameShown edits the awaiting list while the loop runs. A
// missing widget or a frame mark that differs from the recorded one counts as a drawn frame.
void VeltoWebView::checkFrames() {
  std::vector<std::shared_ptr<VeltoWebView>> views;
  for (const auto& w : awaiting().views)
    if (auto v = w.lock()) views.push_back(v);
  for (const auto& view : views) {
    if (!view->frameHold_.awaiting) {
      std::erase_if(awaiting().views, [&](const auto& w) { return w.lock() == view; });
      continue;
    }
    auto widget = velto_panes::RenderWidgetIn(velto_panes::PageOf(*view));
    if (!widget || velto_panes::FrameMarkOf(widget) != view->frameHold_.mark) view->frameShown(true);
  }
}

// drawn is false when the 250 ms timer fires; only a visible view then files its swap report as
// late. The hold ends and the view repaints inside one no-animation block.
void VeltoWebView::frameShown(bool drawn) {
  if (!frameHold_.awaiting) return;
  velto_panes::TraceVisibility(transferKey() + " first frame " + (drawn ? "drawn" : "late, shown anyway"));
  if (visible_) finishSwapReport(!drawn);
  velto_panes::WithoutAnimations([&] {
    finishFrameHold();
    applyPainting();
  });
}

// dropStandIn runs even when no hold is active. Ending a hold restores the saved pane z and
// releases every view that was holding its page for this one.
void VeltoWebView::finishFrameHold() {
  dropStandIn();
  if (!frameHold_.awaiting) return;
  frameHold_.awaiting = false;
  frameHold_.mark.clear();
  ++frameHold_.generation;
  std::erase_if(awaiting().views, [this](const auto& w) { return w.expired() || w.lock().get() == this; });
  if (auto pane = frameHold_.pane.lock(); pane && pane->layer()) pane->layer()->zPosition = frameHold_.paneZ;
  frameHold_.pane.reset();
  for (const auto& view : velto_web_view::LiveViews())
    if (view->frameHold_.holding && view->frameHold_.holdingFor.lock().get() == this) view->releaseHold();
}

// Returns the first waiting view that shares this view's screen, or null when this view has no
// window.
std::shared_ptr<VeltoWebView> VeltoWebView::awaitedOver() {
  if (!window()) return nullptr;
  for (const auto& w : awaiting().views)
    if (auto v = w.lock(); v && v->frameHold_.awaiting && v->sharesScreenWith(*this)) return v;
  return nullptr;
}

// The outgoing view keeps its page up while awaited waits, and awaited's pane is moved below this
// view's pane. The 300 ms timer releases the hold unless holdGeneration has changed by then.
void VeltoWebView::holdFor(const std::shared_ptr<VeltoWebView>& awaited) {
  frameHold_.holding = true;
  frameHold_.holdingFor = awaited;
  uint64_t generation = ++frameHold_.holdGeneration;
  awaited->keepPaneBelow(SelfOf(*this));
  velto_panes::TraceVisibility(transferKey() + " keeps its page up for " + awaited->transferKey());
  dispatch::Queue::main().after(300ms, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (!view || !view->frameHold_.holding || view->frameHold_.holdGeneration != generation) return;
    velto_panes::WithoutAnimations([&] { view->releaseHold(); });
  });
}

// Bumping holdGeneration voids any pending 300 ms release timer.
void VeltoWebView::stopHolding() {
  frameHold_.holding = false;
  frameHold_.holdingFor.reset();
  ++frameHold_.holdGeneration;
}

// Reached from the 300 ms timer or from finishFrameHold of the awaited view, whichever comes
// first; stopHolding bumps holdGeneration, so the other path then does nothing.
void VeltoWebView::releaseHold() {
  stopHolding();
  leaveScreen();
  applyPainting();
}

// Lowers this view's pane under the other view's pane within their shared ancestor, only if it is
// currently above. With equal z, the later subview counts as above. Example: both panes have z 0,
// mine at index 3 and theirs at index 1, so mine becomes -1. The first z is saved so
// finishFrameHold can restore it.
void VeltoWebView::keepPaneBelow(const std::shared_ptr<VeltoWebView>& other) {
  auto self = SelfOf(*this);
  auto ancestor = velto_panes::SharedAncestor(self, other);
  auto mine = velto_panes::PaneUnder(self, ancestor), theirs = velto_panes::PaneUnder(other, ancestor);
  if (!mine || !theirs || mine == theirs || !mine->layer() || !theirs->layer()) return;
  double z = mine->layer()->zPosition, otherZ = theirs->layer()->zPosition;
  bool above = z > otherZ;
  if (z == otherZ) {
    auto subs = ancestor->subviews();
    // A view not found among the subviews gets index subs.size(), so it counts as topmost.
    auto at = [&](const appkit::ViewRef& v) { return std::find(subs.begin(), subs.end(), v) - subs.begin(); };
    above = at(mine) > at(theirs);
  }
  if (!above) return;
  if (frameHold_.pane.lock() != mine) {
    if (auto old = frameHold_.pane.lock(); old && old->layer()) old->layer()->zPosition = frameHold_.paneZ;
    frameHold_.pane = mine;
    frameHold_.paneZ = z;
  }
  velto_panes::WithoutAnimations([&] { mine->layer()->zPosition = otherZ - 1; });
}

// Acts only when the first responder lies inside the lingering pane. Focus moves to this view only
// if the window accepts clearing its first responder.
void VeltoWebView::takeFocusFromLingeringPane() {
  auto w = window();
  auto pane = lingeringPaneOver(*this);
  if (!w || !pane) return;
  auto responder = std::dynamic_pointer_cast<appkit::NSView>(w->firstResponder());
  if (!responder || !responder->isDescendantOf(*pane)) return;
  velto_panes::TraceVisibility(transferKey() + " takes focus from the lingering New Tab pane");
  if (w->makeFirstResponder(nullptr)) focusAfterLingeringPane();
}
