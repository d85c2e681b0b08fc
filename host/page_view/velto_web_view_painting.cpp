// Painting of engine pages: whether each page must paint, batched into one pass per run-loop turn
// (before the loop waits, or as a nested run exits), with the short leave delay of a page that
// stops being visible and the wakes of the neighbour pages a swipe may bring into view.
#include <map>
#include <set>

#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace {

using namespace std::chrono_literals;
using velto_panes::SelfOf;

struct PendingPainting {
  std::vector<std::weak_ptr<VeltoWebView>> views;
  bool scheduled = false;
};
PendingPainting& pending() {
  static auto* p = new PendingPainting();
  return *p;
}

struct NeighbourWake {
  double committedUntil = 0, speculativeUntil = 0;
  double until() const { return std::max(committedUntil, speculativeUntil); }
};
struct WakeEntry {
  std::weak_ptr<appkit::NSWindow> window;
  NeighbourWake wake;
};
std::vector<WakeEntry>& wakes() {
  static auto* w = new std::vector<WakeEntry>();
  std::erase_if(*w, [](const WakeEntry& e) { return e.window.expired(); });
  return *w;
}
NeighbourWake* wakeOf(const appkit::WindowRef& window) {
  for (auto& e : wakes())
    if (e.window.lock() == window) return &e.wake;
  return nullptr;
}

double paintNow() { return appkit::CACurrentMediaTime(); }

foundation::Clock::Duration seconds(double s) {
  return std::chrono::duration_cast<foundation::Clock::Duration>(std::chrono::duration<double>(s));
}

void sleepNeighbourPagesIn(const std::weak_ptr<appkit::NSWindow>& weak, double after) {
  dispatch::Queue::main().after(seconds(after), [weak] {
    auto window = weak.lock();
    NeighbourWake* wake = window ? wakeOf(window) : nullptr;
    if (!wake) return;
    // Less than a nanosecond left counts as over: the clock can't wait for it.
    if (wake->until() - paintNow() >= 1e-9) return sleepNeighbourPagesIn(weak, wake->until() - paintNow());
    std::erase_if(wakes(), [&](const WakeEntry& e) { return e.window.lock() == window; });
    VeltoWebView::repaintWarmPagesIn(window);
  });
}

bool hiddenWithAncestor(const appkit::ViewRef& view) { return view && view->isHiddenOrHasHiddenAncestor(); }

}  // namespace

bool VeltoWebView::neighbourPageAsleep() const {
  if (!warm_ || !neighbour_ || visible_) return false;
  auto w = window();
  if (!w) return false;
  const NeighbourWake* wake = wakeOf(w);
  return !wake || wake->until() <= paintNow();
}

bool VeltoWebView::paints() const {
  return visible_ || (warm_ && !neighbourPageAsleep()) || leave_.active || reveal_.active || frameHold_.holding;
}

void VeltoWebView::schedulePainting() {
  auto& p = pending();
  auto self = SelfOf(*this);
  bool known = false;
  for (const auto& w : p.views) known = known || w.lock() == self;
  if (!known) p.views.push_back(self);
  if (p.scheduled) return;
  p.scheduled = true;
  // One pass before the loop next waits, or when a nested run (a menu, a drag) returns first.
  auto& loop = foundation::RunLoop::main();
  auto ids = std::make_shared<std::pair<uint64_t, uint64_t>>(0, 0);
  auto once = [ids] {
    auto& l = foundation::RunLoop::main();
    if (ids->first) l.removeObserver(ids->first);
    if (ids->second) l.removeObserver(ids->second);
    ids->first = ids->second = 0;
    VeltoWebView::drainPainting();
  };
  ids->first = loop.addBeforeWaitingObserver(once, false);
  ids->second = loop.addActivityObserver([once](foundation::RunLoopActivity activity) {
    if (activity == foundation::RunLoopActivity::exit) once();
  });
}

void VeltoWebView::drainPainting() {
  auto& p = pending();
  if (!p.scheduled) return;
  p.scheduled = false;
  std::vector<std::shared_ptr<VeltoWebView>> views;
  for (const auto& w : std::exchange(p.views, {}))
    if (auto v = w.lock()) views.push_back(v);
  // New frame holds exist before the views leaving the screen look for them.
  for (const auto& v : views)
    if (v->visible_) v->beginFrameHoldIfCold();
  for (const auto& v : views)
    if (!v->visible_) {
      v->leaveScreen();
      v->applyPainting();
    }
  for (const auto& v : views)
    if (v->visible_) v->applyPainting();
  for (const auto& v : views)
    if (v->visible_) {
      v->settleFirstShowFocus();
      v->restoreFocusIfDue();
    }
}

void VeltoWebView::applyPainting() {
  if (frameHold_.awaiting && !visible_ && !reveal_.active) finishFrameHold();
  if (visible_ || reveal_.active) exposePage();
  beginFrameHoldIfCold();
  appkit::ViewRef page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  bool here = page && page->superview().get() == this;
  bool paint = paints();
  auto lent = standIn_.page.lock();
  double alpha = 1;
  if (frameHold_.awaiting && !(lent && !standIn_.leaving && lent->superview().get() == this)) alpha = 0;
  else if (visible_ || reveal_.active || frameHold_.holding) alpha = 1;
  else if (warm_ || leave_.active) alpha = 0;
  velto_panes::WithoutAnimations([&] {
    setAlphaValue(alpha);
    if (paint && bounds().isEmpty()) layoutPage();
    for (const auto& sub : subviews()) sub->setHidden(!paint);
    acceptDropsIfShown();
  });
  if (visible_) takeFocusFromLingeringPane();
  if (reveal_.native) {
    noteOnScreenAhead(false);
    settleOnScreenAhead();
  }
  if (velto_panes::TracingVisibility()) {
    auto w = window();
    char line[512];
    std::snprintf(line, sizeof line,
                  " paint visible=%d warm=%d tab=%d page=%s inWindow=%ld hiddenAncestor=%d alpha=%d reveal=%d awaiting=%d",
                  visible_, warm_, tab_ ? tab_->tabId() : -1, here ? "here" : "elsewhere", w ? w->windowNumber() : 0L,
                  hiddenWithAncestor(page), int(alphaValue()), reveal_.active, frameHold_.awaiting);
    velto_panes::TraceVisibility(transferKey() + line);
  }
  if (swapReport_ && visible_ && paint && !frameHold_.awaiting && here) finishSwapReport(false);
}

void VeltoWebView::leaveScreen() {
  uint64_t generation = ++leave_.generation;
  appkit::ViewRef page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  bool onScreen = !visible_ && !warm_ && !reveal_.active && page && page->superview().get() == this &&
                  !page->isHidden() && alphaValue() > 0;
  stopHolding();
  if (!onScreen) {
    leave_.active = false;
    return;
  }
  if (auto awaited = awaitedOver()) {
    leave_.active = false;
    return holdFor(awaited);
  }
  leave_.active = true;
  dispatch::Queue::main().after(100ms, [weak = std::weak_ptr<VeltoWebView>(SelfOf(*this)), generation] {
    auto view = weak.lock();
    if (!view || view->leave_.generation != generation) return;
    view->leave_.active = false;
    view->schedulePainting();
  });
}

void VeltoWebView::wakeNeighbourPagesIn(const appkit::WindowRef& window) { wakeNeighbourPagesIn(window, 10.0, true); }

void VeltoWebView::wakeNeighbourPagesIn(const appkit::WindowRef& window, double s, bool committed) {
  if (!window) return;
  NeighbourWake* wake = wakeOf(window);
  double before = wake ? wake->until() : 0;
  if (!wake) {
    wakes().push_back({window, {}});
    wake = &wakes().back().wake;
  }
  double& until = committed ? wake->committedUntil : wake->speculativeUntil;
  until = std::max(until, paintNow() + s);
  if (before > paintNow()) return;
  repaintWarmPagesIn(window);
  sleepNeighbourPagesIn(window, s);
}

void VeltoWebView::releaseNeighbourPagesIn(const appkit::WindowRef& window) {
  NeighbourWake* wake = window ? wakeOf(window) : nullptr;
  if (!wake || wake->speculativeUntil <= paintNow()) return;
  wake->speculativeUntil = 0;
  if (wake->committedUntil <= paintNow()) repaintWarmPagesIn(window);
}

void VeltoWebView::repaintWarmPagesIn(const appkit::WindowRef& window) {
  for (const auto& view : velto_panes::ViewsIn(window))
    if (view->warm_) view->schedulePainting();
}

VeltoWebView::NeighbourWakeTimes VeltoWebView::neighbourWakeOf(const appkit::WindowRef& window) {
  const NeighbourWake* wake = window ? wakeOf(window) : nullptr;
  return wake ? NeighbourWakeTimes{wake->committedUntil, wake->speculativeUntil} : NeighbourWakeTimes{};
}

void VeltoWebView::reportSwapShown(std::function<void(bool)> report) {
  swapReport_ = std::move(report);
  swapReportAt_ = paintNow();
  schedulePainting();
}

void VeltoWebView::finishSwapReport(bool late) {
  auto report = std::exchange(swapReport_, nullptr);
  if (report && paintNow() - swapReportAt_ <= 10) report(late);
}

velto::Value VeltoWebView::devPaintStateOf(const std::string& transferKey) {
  auto view = devViewOf(transferKey);
  if (!view) return velto::Value();
  velto::Value::Object state;
  state["visible"] = velto::Value(view->visible_);
  state["paints"] = velto::Value(view->paints());
  state["alpha"] = velto::Value(view->alphaValue());
  state["revealed"] = velto::Value(view->reveal_.active);
  state["leaving"] = velto::Value(view->leave_.active);
  state["shown"] = velto::Value(view->tab_ && view->tab_->shownByHost());
  auto page = view->tab_ ? appkit::ViewRef(view->tab_->view()) : nullptr;
  state["pageHidden"] = velto::Value(!page || page->isHidden());
  return velto::Value(std::move(state));
}
