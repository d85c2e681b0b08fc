/*
 * Follows each activation of the browser through three application notifications. willBecomeActive
 * records where each browser window stood under another app's window and decides whether to hide
 * and hold them. didBecomeActive pushes them back or starts the hold. linkArrived and
 * openedFromLink end the hold, keep the windows behind, or bring only the link's window forward.
 * activation_, holdGeneration_ and raisedGeneration_ number activations, holds and raises; delayed
 * callbacks compare them, with alive_, to drop outdated work.
 */
#include "shell/windows/link_activation_order.h"

#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "base/url.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_server.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "shell/menus/menu_state.h"
#include "shell/shell_events.h"
#include "shell/windows/link_activation_hold.h"
#include "shell/windows/window_manager.h"

namespace HoldReleaseKey {

// Example: with no key window, candidates whose first is hidden and whose second passes every test
// give index 1; with a key window nothing is picked.
std::optional<size_t> pick(bool hasKey, const std::vector<Candidate>& frontToBack) {
  if (hasKey) return std::nullopt;
  for (size_t i = 0; i < frontToBack.size(); ++i) {
    const Candidate& c = frontToBack[i];
    if (c.visible && !c.miniaturized && c.canBecomeKey && c.normalLevel && c.browser && c.onActiveSpace) return i;
  }
  return std::nullopt;
}

}  // namespace HoldReleaseKey

namespace {

// Any mouse button press or key press during the hold ends it.
constexpr uint64_t kHoldMask = appkit::eventMask(appkit::NSEventType::leftMouseDown) |
                               appkit::eventMask(appkit::NSEventType::rightMouseDown) |
                               appkit::eventMask(appkit::NSEventType::otherMouseDown) |
                               appkit::eventMask(appkit::NSEventType::keyDown);

bool linksOpenInRiredo() { return MenuState::current().linksOpenInRiredoVelto; }

}  // namespace

LinkActivationOrder::LinkActivationOrder() : alive_(std::make_shared<bool>(true)) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  auto on = [&](const char* name, void (LinkActivationOrder::*handler)()) {
    observers_.push_back(center.addObserver(name, nullptr, [this, alive, handler](const foundation::Notification&) {
      // Only the order of the registry in use follows the app (a test's earlier registry lives on).
      if (alive.lock() && &WindowManager::shared().linkActivation() == this) (this->*handler)();
    }));
  };
  on(appkit::NSApplicationWillBecomeActiveNotification, &LinkActivationOrder::willBecomeActive);
  on(appkit::NSApplicationDidBecomeActiveNotification, &LinkActivationOrder::didBecomeActive);
  on(appkit::NSApplicationDidResignActiveNotification, &LinkActivationOrder::didResignActive);
}

LinkActivationOrder::~LinkActivationOrder() {
  for (uint64_t token : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
  if (holdMonitor_) appkit::NSApplication::shared().removeMonitor(*holdMonitor_);
}

bool LinkActivationOrder::within(const std::optional<Time>& at, double seconds) {
  return at && foundation::Clock::now() - *at < std::chrono::duration_cast<foundation::Clock::Duration>(
                                                    std::chrono::duration<double>(seconds));
}

void LinkActivationOrder::send(const char* when) const {
  ShellEvents::send(ShellEvents::Channel::app,
                    {{"type", velto::Value("riredoVeltoLinkKeptBehind")}, {"when", velto::Value(when)}});
}

std::vector<appkit::WindowInfo> LinkActivationOrder::windowList() {
  // On-screen windows without desktop elements, front to back, as placementsOf and the pointer
  // lookup read them.
  return appkit::CGWindowListCopyWindowInfo(
      appkit::kCGWindowListOptionOnScreenOnly | appkit::kCGWindowListExcludeDesktopElements, 0);
}

std::vector<LinkActivationOrder::Placement> LinkActivationOrder::placementsOf(
    const std::vector<appkit::WindowInfo>& windows) {
  std::vector<Placement> list;
  std::optional<long> above;
  long self = appkit::currentProcessIdentifier();
  for (const auto& info : windows) {
    if (info.layer != 0 || info.number == 0) continue;
    if (info.ownerPID != self) {
      above = info.number;
      continue;
    }
    // Each browser window is paired with the nearest other app's window above it; browser windows
    // in front of every other app's window get none. Example: [Notes 10, w1 11, w2 12] gives w1
    // and w2 both below 10.
    if (!above) continue;
    if (auto window = appkit::NSWindow::withNumber(info.number)) list.push_back({window, *above});
  }
  return list;
}

std::vector<appkit::WindowRef> LinkActivationOrder::livePlacementWindows() const {
  std::vector<appkit::WindowRef> windows;
  for (const auto& p : placements_)
    if (auto w = p.window.lock()) windows.push_back(w);
  return windows;
}

void LinkActivationOrder::restore(const std::vector<Placement>& placements, const appkit::WindowRef& except) const {
  // Walking back to front, with w1 and w2 both below 10, w2 is placed first and w1 then lands
  // above it, as before.
  for (auto it = placements.rbegin(); it != placements.rend(); ++it) {
    auto w = it->window.lock();
    if (!w || w == except || !w->isVisible() || w->isMiniaturized()) continue;
    w->orderWindow(appkit::NSWindowOrderingMode::below, it->below);
  }
}

void LinkActivationOrder::pushBack() {
  restore(placements_, nullptr);
  // The second pass, on the next main-queue turn, is skipped when a raise has happened since or
  // the app is no longer active; hidden windows are shown again unless a newer activation began.
  uint64_t activation = activation_, raised = raisedGeneration_;
  std::weak_ptr<bool> alive = alive_;
  dispatch::Queue::main().async([this, alive, activation, raised] {
    if (!alive.lock() || activation_ != activation) return;
    if (raisedGeneration_ == raised && appkit::NSApplication::shared().isActive()) restore(placements_, nullptr);
    showHidden();
  });
}

bool LinkActivationOrder::activationMayCarryLink() const {
  if (!linksOpenInRiredo() || placements_.empty()) return false;
  auto event = appkit::NSApplication::shared().currentEvent();
  // A hold is considered only when the activation event's data2 has bit 0x400 set.
  return event && event->type() == appkit::NSEventType::appKitDefined &&
         event->subtype() == appkit::NSEventSubtypeApplicationActivated && (event->data2() & 0x400) != 0;
}

bool LinkActivationOrder::leftToWindowManager(const std::vector<appkit::WindowInfo>& windows) {
  std::vector<LinkActivationHold::Listed> listed = LinkActivationHold::listed(windows);
  std::vector<long> managers;
  for (const auto& app : appkit::NSWorkspace::shared().runningApplications())
    if (app->bundleIdentifier == "com.apple.dock" || app->bundleIdentifier == "com.apple.WindowManager")
      managers.push_back(app->processIdentifier);
  appkit::NSPoint point = appkit::NSEvent::mouseLocation();
  // With no window numbers in the list, the activation is left alone.
  if (listed.empty()) return true;
  auto [hit, current] = LinkActivationHold::resolve(
      std::move(listed), [] { return LinkActivationHold::listed(windowList()); },
      [point](long below) { return appkit::NSWindow::windowNumberAtPoint(point, below); });
  if (!hit) return false;
  // A hit on the Dock or the window manager app leaves it to them. Another app's hit never does. A
  // hit on the app's own window does only if it is the frontmost layer-0 entry of the latest list.
  if (std::find(managers.begin(), managers.end(), hit->owner) != managers.end()) return true;
  if (hit->owner != appkit::currentProcessIdentifier()) return false;
  auto front = std::find_if(current.begin(), current.end(), [](const LinkActivationHold::Listed& l) { return l.layer == 0; });
  return front != current.end() && *front == *hit;
}

bool LinkActivationOrder::windowManagerActivated(const std::vector<appkit::WindowInfo>& windows) const {
  if (!leftToWindowManager(windows)) return false;
  send("windowManager");
  return true;
}

void LinkActivationOrder::keepFromRaising() {
  // The window toolkit here has no ordering step to skip windows in (no blocker can be
  // installed), so the see-through fallback covers whatever the desktop raises.
  hideBeforeRaise();
}

void LinkActivationOrder::hideBeforeRaise() {
  showHidden();
  for (const auto& w : livePlacementWindows()) {
    // Only visible, fully opaque windows are made see-through, so a lower alpha a window had isn't
    // later turned into 1.
    if (!w->isVisible() || w->alphaValue() != 1.0) continue;
    w->setAlphaValue(0);
    hidden_.push_back(w);
  }
  uint64_t activation = activation_;
  std::weak_ptr<bool> alive = alive_;
  // After 500 ms they show again, unless a newer activation took over.
  dispatch::Queue::main().after(std::chrono::milliseconds(500), [this, alive, activation] {
    if (alive.lock() && activation_ == activation) showHidden();
  });
}

void LinkActivationOrder::showHidden() {
  // The list is moved out first. Only windows still at alpha 0 get 1 back, so an alpha set
  // meanwhile stays.
  auto hidden = std::move(hidden_);
  hidden_.clear();
  for (const auto& weak : hidden)
    if (auto w = weak.lock(); w && w->alphaValue() == 0) w->setAlphaValue(1.0);
}

void LinkActivationOrder::willBecomeActive() {
  release(false, true);
  ++activation_;
  std::vector<appkit::WindowInfo> windows = windowList();
  placements_ = placementsOf(windows);
  activatedAt_.reset();
  keptEarly_ = false;
  // A link that arrived within the last second while inactive keeps the windows from raising
  // without a hold. Otherwise a hold is pending only when the activation may carry a link and
  // wasn't left to the window manager, which is checked and reported only then.
  bool recentLink = within(riredoLinkAt_, 1.0);
  // There is no Stage Manager here to leave the order to.
  holdPending_ = !recentLink && activationMayCarryLink() && !windowManagerActivated(windows);
  if (recentLink || holdPending_) keepFromRaising();
}

void LinkActivationOrder::didBecomeActive() {
  activatedAt_ = foundation::Clock::now();
  // The link came first, so the windows go back at once and no hold starts.
  if (within(riredoLinkAt_, 1.0)) {
    riredoLinkAt_.reset();
    keptEarly_ = true;
    pushBack();
    if (!placements_.empty()) send("activation");
    holdPending_ = false;
    keepOthersWhereTheyWere();
    return;
  }
  if (holdPending_) {
    hold();
  } else {
    showHidden();
  }
  holdPending_ = false;
  keepOthersWhereTheyWere();
}

void LinkActivationOrder::didResignActive() { release(false, true); }

void LinkActivationOrder::hold() {
  keptEarly_ = true;
  pushBack();
  holding_ = true;
  // The generation lets the 800 ms timeout tell whether this hold is still the current one.
  uint64_t generation = ++holdGeneration_;
  std::weak_ptr<bool> alive = alive_;
  holdMonitor_ = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      kHoldMask, [this, alive](const appkit::EventRef& event) {
        // A click raises without picking a key window; a key press raises and picks one.
        if (alive.lock()) release(true, event && event->type() == appkit::NSEventType::keyDown);
        return event;
      });
  dispatch::Queue::main().after(std::chrono::milliseconds(800), [this, alive, generation] {
    if (alive.lock() && holdGeneration_ == generation) release(true, true);
  });
}

void LinkActivationOrder::release(bool raising, bool pickingKey) {
  if (!holding_) return;
  holding_ = false;
  // Bumping raisedGeneration_ keeps a pending second pass of pushBack from sending the raised
  // windows back.
  if (raising) ++raisedGeneration_;
  if (holdMonitor_) {
    // Removed on the next turn: this may run inside the monitor itself.
    uint64_t monitor = *holdMonitor_;
    dispatch::Queue::main().async([monitor] { appkit::NSApplication::shared().removeMonitor(monitor); });
    holdMonitor_.reset();
  }
  if (!raising) return;
  raiseFrontWindow(livePlacementWindows(), pickingKey && appkit::NSApplication::shared().isActive());
  send("released");
}

// Main and key windows come to the front. When a key window is wanted, placement windows are tried
// before the app's other windows, and the first browser window that passes HoldReleaseKey::pick
// becomes key.
void LinkActivationOrder::raiseFrontWindow(const std::vector<appkit::WindowRef>& windows, bool pickingKey) {
  auto& app = appkit::NSApplication::shared();
  for (const auto& w : {app.mainWindow(), app.keyWindow()})
    if (w && w->isVisible() && !w->isMiniaturized()) w->orderFront(nullptr);
  if (!pickingKey) return;
  std::vector<appkit::WindowRef> candidates = windows;
  for (const auto& w : app.orderedWindows())
    if (std::find(windows.begin(), windows.end(), w) == windows.end()) candidates.push_back(w);
  std::vector<HoldReleaseKey::Candidate> described;
  for (const auto& w : candidates) {
    auto r = WindowManager::shared().recordOf(w.get());
    described.push_back({w->isVisible(), w->isMiniaturized(), w->canBecomeKeyWindow(), w->level() == 0,
                         r && isBrowser(r->kind) && !r->exit, true});
  }
  if (auto index = HoldReleaseKey::pick(app.keyWindow() != nullptr, described)) {
    candidates[*index]->makeKeyAndOrderFront(nullptr);
    send("keyRestored");
  }
}

void LinkActivationOrder::linkArrived(const std::vector<std::string>& urls) {
  bool web = false;
  // Only a single http or https URL counts as a link; anything else, or the flag clear, raises the
  // held windows.
  if (urls.size() == 1) {
    auto scheme = velto::url::scheme(urls[0]);
    web = scheme == "http" || scheme == "https";
  }
  if (!linksOpenInRiredo() || !web) return release(true, true);
  if (holding_) {
    // A link during the hold ends it without raising, so the windows stay behind.
    release(false, true);
    send("activation");
    return;
  }
  if (!appkit::NSApplication::shared().isActive()) {
    // Remembered for willBecomeActive and didBecomeActive, which act on it within one second.
    riredoLinkAt_ = foundation::Clock::now();
    return;
  }
  if (keptEarly_ || !activatedAt_) return;
  // Arriving within 1 s after activation, it still pushes the windows back; later, or once they
  // were already kept, nothing happens.
  if (within(activatedAt_, 1.0)) {
    keptEarly_ = true;
    pushBack();
    if (!placements_.empty()) send("arrival");
  }
}

void LinkActivationOrder::openedFromLink(const appkit::WindowRef& window) {
  auto& app = appkit::NSApplication::shared();
  // While active, a window opened more than 3 s after the activation is ignored.
  if (app.isActive() && !within(activatedAt_, 3.0)) return;
  riredoLinkAt_.reset();
  opened_ = window;
  openedAt_ = foundation::Clock::now();
  if (keptEarly_ && app.isActive()) window->orderFrontRegardless();
  keepOthersWhereTheyWere();
}

void LinkActivationOrder::keepOthersWhereTheyWere() {
  auto opened = opened_.lock();
  if (!opened || !openedAt_ || !activatedAt_) return;
  // Either order counts. Example: activated at 0.5 s and opened at 0.2 s are 0.3 s apart, and
  // pass.
  auto apart = *openedAt_ > *activatedAt_ ? *openedAt_ - *activatedAt_ : *activatedAt_ - *openedAt_;
  if (apart >= std::chrono::seconds(3)) return;
  openedAt_.reset();
  // 'open' is reported only when no earlier step had already kept the windows.
  if (!keptEarly_ && !placements_.empty()) send("open");
  restore(placements_, opened);
  uint64_t activation = activation_;
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<appkit::NSWindow> weakOpened = opened;
  dispatch::Queue::main().async([this, alive, activation, weakOpened] {
    if (alive.lock() && activation_ == activation) restore(placements_, weakOpened.lock());
  });
}
