// Lent pages and stashed page reports. A view leaving its window while the view that took its
// place less than 1 s ago still waits for its own page's first frame lends it its page until that
// frame comes; the lender keeps its tab. And the reports a view kept about its tab are left on
// the tab when it lets the tab go, for the next view that attaches it at the same address.
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;

// The stash on its engine tab.
const char kStashKey = 0;

// Compares raw pointers against the live views, so a delayed callback can test a view without
// keeping it alive.
bool isLiveView(const VeltoWebView* view) {
  for (const auto& live : velto_web_view::LiveViews())
    if (live.get() == view) return true;
  return false;
}

// Put back only when the loan was leaving, since only dropStandIn sets opacity 0, and only while
// it is still 0, so an opacity set since then is kept.
void restoreLentOpacity(const appkit::ViewRef& page, bool leaving, double opacity) {
  if (leaving && page && page->layer() && page->layer()->opacity == 0) page->layer()->opacity = opacity;
}

}  // namespace

// Lends only a page that sits visibly in this view, on a view that is neither standalone nor
// showing developer tools.
void VeltoWebView::lendPageToSuccessor() {
  auto page = velto_panes::PageOf(*this);
  if (!page || standalone_ || devtoolsView() || page->superview().get() != this || page->isHidden() ||
      alphaValue() <= 0 || isHiddenOrHasHiddenAncestor())
    return;
  std::shared_ptr<VeltoWebView> successor;
  double now = appkit::CACurrentMediaTime();
  // The successor is a live view that took over from this one under 1 s ago and is visible or
  // revealing; the last match wins. Taking over at 10.0 s makes it eligible at 10.7 s but not at
  // 11.0 s.
  for (const auto& view : velto_web_view::LiveViews())
    if (view->frameHold_.tookOverFrom.lock().get() == this && now - view->frameHold_.tookOverAt < 1 &&
        (view->visible_ || view->reveal_.active))
      successor = view;
  // A successor already holding a lent page, or in another window, gets nothing; its own page must
  // sit in it.
  if (!successor || successor->standIn_.page.lock() || successor->window() != window()) return;
  auto theirs = velto_panes::PageOf(*successor);
  if (!theirs || theirs->superview() != successor) return;
  velto_panes::TraceVisibility(transferKey() + " lends its page to " + successor->transferKey() + " until it draws");
  auto w = window();
  bool moveFocus = false;
  // Focus inside the lent page is cleared here and restored in the successor once the page has
  // moved.
  if (auto responder = std::dynamic_pointer_cast<appkit::NSView>(w->firstResponder());
      responder && responder->isDescendantOf(*page)) {
    w->makeFirstResponder(nullptr);
    moveFocus = true;
  }
  // The lender keeps only a weak link to the borrower, while the borrower holds the page, the tab
  // and its lender.
  standIn_.lentTo = successor;
  successor->standIn_.page = page;
  successor->standIn_.tab = tab_;
  successor->standIn_.lender = SelfOf(*this);
  successor->standIn_.closes = false;
  // A successor still awaiting its first frame gets the page added without a sibling and is made
  // opaque; otherwise the page is placed relative to the successor's own page.
  bool awaiting = successor->frameHold_.awaiting;
  velto_panes::WithoutAnimations([&] {
    page->setFrame(successor->bounds());
    if (awaiting) {
      successor->addSubview(page);
      successor->setAlphaValue(1);
    } else {
      successor->addSubview(page, false, theirs);
    }
  });
  if (moveFocus) {
    if (successor->focus_.page == VeltoPageFocusState::Place::elsewhere)
      successor->focus_.page = VeltoPageFocusState::Place::page;
    successor->requestFocusRestoreIn(w);
  }
  // When the successor isn't awaiting, the loan is dropped after 100 ms, but only if the same page
  // is still lent and the successor hasn't begun awaiting since.
  if (awaiting) return;
  dispatch::Queue::main().after(100ms, [weak = std::weak_ptr<VeltoWebView>(successor), lent = std::weak_ptr(page)] {
    auto view = weak.lock();
    if (view && view->standIn_.page.lock() == lent.lock() && !view->frameHold_.awaiting) view->dropStandIn();
  });
}

void VeltoWebView::reclaimLentPage() {
  auto page = velto_panes::PageOf(*this);
  if (!page || !window()) return;
  if (auto borrower = standIn_.lentTo.lock()) {
    standIn_.lentTo.reset();
    if (borrower->standIn_.page.lock() == page) borrower->cancelStandIn();
  } else if (page->superview()) {
    return;
  }
  if (page->superview().get() == this) return;
  // A holder in another window gives the page up before it is added back here.
  if (auto holder = page->superview(); holder && holder->window() != window()) page->removeFromSuperview();
  velto_panes::WithoutAnimations([&] { addSubview(page); });
  layoutPage();
  applyPainting();
}

// Raising the generation makes any pending finish callback from dropStandIn stale.
void VeltoWebView::clearStandIn() {
  if (auto lender = standIn_.lender.lock(); lender && lender->standIn_.lentTo.lock().get() == this)
    lender->standIn_.lentTo.reset();
  standIn_.page.reset();
  standIn_.tab.reset();
  standIn_.lender.reset();
  standIn_.closes = false;
  standIn_.leaving = false;
  ++standIn_.generation;
}

// Ends the loan without closing the tab or giving the page back; the values are read before
// clearStandIn wipes them.
void VeltoWebView::cancelStandIn() {
  auto page = standIn_.page.lock();
  bool leaving = standIn_.leaving;
  double opacity = standIn_.opacity;
  clearStandIn();
  velto_panes::WithoutAnimations([&] { restoreLentOpacity(page, leaving, opacity); });
  applyPainting();
}

// Claims a close of the lent tab while its page is shown here, so the tab closes only when the
// loan finishes; returns false otherwise.
bool VeltoWebView::closesLentTab(const engine::TabRef& tab) {
  auto page = standIn_.page.lock();
  if (!tab || tab != standIn_.tab || !page || page->superview().get() != this) return false;
  standIn_.closes = true;
  return true;
}

// Two steps: the page fades to 0 at once and finishStandIn runs 100 ms later; calls made while
// already leaving are ignored, and a page no longer here finishes at once.
void VeltoWebView::dropStandIn() {
  if ((!standIn_.tab && standIn_.page.expired()) || standIn_.leaving) return;
  auto page = standIn_.page.lock();
  if (!page || page->superview().get() != this) return finishStandIn();
  standIn_.leaving = true;
  page->setWantsLayer(true);
  standIn_.opacity = page->layer()->opacity;
  velto_panes::WithoutAnimations([&] { page->layer()->opacity = 0; });
  uint64_t generation = ++standIn_.generation;
  dispatch::Queue::main().after(100ms, [self = this, weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    // Looked up among the live views rather than kept alive.
    if (!isLiveView(self)) return;
    auto view = weak.lock();
    if (view && view->standIn_.leaving && view->standIn_.generation == generation) view->finishStandIn();
  });
}

// A claimed close wins over returning the page; otherwise the page goes back only to a lender that
// still owns it and has a window, while the page has no superview.
void VeltoWebView::finishStandIn() {
  if (!standIn_.tab && standIn_.page.expired()) return;
  auto page = standIn_.page.lock();
  engine::TabRef tab = standIn_.tab;
  bool closes = standIn_.closes, leaving = standIn_.leaving;
  double opacity = standIn_.opacity;
  auto lender = standIn_.lender.lock();
  clearStandIn();
  velto_panes::WithoutAnimations([&] {
    if (page && page->superview().get() == this) page->removeFromSuperview();
    restoreLentOpacity(page, leaving, opacity);
  });
  if (closes && tab && !tab->closed()) return tab->closeNow();
  if (lender && page && velto_panes::PageOf(*lender) == page && lender->window() && !page->superview()) {
    lender->addSubview(page);
    lender->layoutPage();
    lender->applyPainting();
  }
}

// The snapshot carries the tab's address; the view's own reports are then reset, keeping
// seenByUser.
void VeltoWebView::stashPageReports() {
  if (!tab_) return;
  auto stash = std::make_shared<VeltoStashedPageReports>();
  stash->url = tab_->url();
  stash->reports = reports_;
  if (!tab_->closed()) tab_->setAssociated(&kStashKey, stash);
  takeReports(nullptr);
}

void VeltoWebView::takePageReports() {
  if (!tab_) return;
  auto stash = tab_->associatedOr<std::shared_ptr<VeltoStashedPageReports>>(&kStashKey, nullptr);
  tab_->setAssociated(&kStashKey, std::any());
  takeReports(stash && stash->url == tab_->url() ? stash : nullptr);
}

// With no stash, seenByUser survives the reset because it describes this view's sight, not the
// page's.
void VeltoWebView::takeReports(const std::shared_ptr<VeltoStashedPageReports>& stash) {
  if (stash) {
    reports_ = stash->reports;
    return;
  }
  bool seen = reports_.seenByUser;
  reports_ = {};
  reports_.seenByUser = seen;
}
