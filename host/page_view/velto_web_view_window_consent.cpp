// Whether the view's window takes a tab, and moving tabs into it. A view's tab lives in the engine
// window of the view's window controller; the engine may refuse a tab there or say "not now".
// A refusal leaves the tab where it is (parked, or in the window that holds it), tells the UI, and
// the view waits until its window can take tabs again; "not now" asks again, bounded in time, so a
// window that never makes up its mind ends as a refusal rather than a retry on every turn. Before
// an app window closes, the tabs it holds in transfer are parked and moved to stray windows.
#include <algorithm>
#include <chrono>

#include "host/page_view/tab_parking.h"
#include "host/page_view/velto_web_view.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/display_link.h"
#include "platform/engine/window.h"
#include "platform/foundation/dispatch.h"

namespace {

constexpr auto kNotNowStep = std::chrono::milliseconds(50);

std::vector<std::weak_ptr<VeltoWebView>>& waitingViews() {
  static auto* views = new std::vector<std::weak_ptr<VeltoWebView>>();
  return *views;
}

std::weak_ptr<VeltoWebView> weakOf(VeltoWebView& view) {
  return std::static_pointer_cast<VeltoWebView>(view.shared_from_this());
}

}  // namespace

std::shared_ptr<VeltoWindowController> VeltoWebView::controller() const {
  auto w = window();
  return w ? VeltoWindowController::forNSWindow(w) : nullptr;
}

int VeltoWebView::windowTakes(const engine::TabRef& tab) const {
  if (standalone_) return 1;
  auto c = controller();
  if (!c || !c->coreWindow()) return 1;
  return c->coreWindow()->canAdoptTab(tab);
}

bool VeltoWebView::notNowOutlasted() {
  double now = appkit::CACurrentMediaTime();
  if (life_.notNowSince < 0) {
    life_.notNowSince = now;
    life_.notNowTries = 0;
    return false;
  }
  return now - life_.notNowSince >= kNotNowLimit;
}

void VeltoWebView::askAgainAfterNotNow(std::function<void(VeltoWebView&)> step) {
  auto weak = weakOf(*this);
  auto run = [weak, step = std::move(step)] {
    if (auto view = weak.lock()) step(*view);
  };
  if (life_.notNowTries++ == 0) return dispatch::Queue::main().async(std::move(run));
  dispatch::Queue::main().after(kNotNowStep, std::move(run));
}

void VeltoWebView::refuseTransfer(const engine::TabRef& tab) {
  life_.notNowSince = -1;
  waitForWindow();
  auto holder = VeltoWindowController::holding(tab);
  emit("transferRefused", velto::Value::Object{{"from", holder ? holder->appWindowId() : std::string()}});
}

bool VeltoWebView::holdTransferOf(const engine::TabRef& tab) {
  int answer = windowTakes(tab);
  if (answer == 2 && notNowOutlasted()) answer = 0;
  if (answer == 1) {
    life_.notNowSince = -1;
    return false;
  }
  if (answer == 0) {
    refuseTransfer(tab);
    return true;
  }
  askAgainAfterNotNow([](VeltoWebView& view) { view.ensureTab(); });
  return true;
}

int VeltoWebView::adoptIntoWindow() {
  if (!tab_ || standalone_) return 1;
  auto into = controller();
  engine::EngineWindowRef core = into ? into->coreWindow() : nullptr;
  if (!core) return 1;
  auto strip = core->tabsForProfile(tab_->profile());
  if (std::find(strip.begin(), strip.end(), tab_) != strip.end()) return 1;
  engine::TabRef tab = tab_;
  auto from = VeltoWindowController::holding(tab);
  // Both windows hear the move as the host's own, and this view ignores the engine's removal news.
  life_.moving = true;
  ++into->hostChanges;
  if (from) ++from->hostChanges;
  int answer = core->adoptTab(tab);
  --into->hostChanges;
  if (from) --from->hostChanges;
  life_.moving = false;
  return answer;
}

void VeltoWebView::adoptMovedPage() {
  if (!tab_) return;
  int answer = adoptIntoWindow();
  if (answer == 2 && notNowOutlasted()) answer = 0;
  if (answer == 1) {
    life_.notNowSince = -1;
    return;
  }
  if (answer == 0) {
    life_.notNowSince = -1;
    auto holder = VeltoWindowController::holding(tab_);
    emit("transferRefused", velto::Value::Object{{"from", holder ? holder->appWindowId() : std::string()}});
    return;
  }
  std::weak_ptr<engine::ZozuvIzirTab> moved = tab_;
  askAgainAfterNotNow([moved](VeltoWebView& view) {
    if (view.tab_ && view.tab_ == moved.lock() && view.window()) view.adoptMovedPage();
  });
}

void VeltoWebView::waitForWindow() {
  auto& waiting = waitingViews();
  std::erase_if(waiting, [](const auto& w) { return w.expired(); });
  auto self = weakOf(*this).lock();
  if (std::none_of(waiting.begin(), waiting.end(), [&](const auto& w) { return w.lock() == self; }))
    waiting.push_back(self);
}

void VeltoWebView::retryPagesInWindow(const VeltoWindowController& controller) {
  std::vector<std::shared_ptr<VeltoWebView>> views;
  for (const auto& weak : waitingViews())
    if (auto view = weak.lock()) views.push_back(view);
  for (const auto& view : views) {
    if (view->controller().get() != &controller) continue;
    std::erase_if(waitingViews(), [&](const auto& w) { return w.expired() || w.lock() == view; });
    if (!view->tab_) view->ensureTab();
  }
}

bool VeltoWebView::keepTransfersOfWindow(const appkit::WindowRef& window) {
  auto closing = window ? VeltoWindowController::forNSWindow(window) : nullptr;
  if (!closing || !closing->coreWindow()) return true;
  for (const auto& view : velto_web_view::LiveViews()) {
    if (!view->tab_ || view->tab_->closed()) continue;
    if (!view->life_.handingOff && !transferIsPreparing(view->transferKey())) continue;
    if (VeltoWindowController::holding(view->tab_) == closing) view->closeBrowser();
  }
  return VeltoTabParking::rehomeFromWindow(*closing);
}
