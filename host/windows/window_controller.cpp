/*
 * Keeps a process-wide registry of window controllers, each tied weakly to its AppKit window, plus
 * two side tables: chrome-made windows waiting for the app to claim them by token, and one
 * standalone window per profile. attach registers a controller and makes it the engine window's
 * delegate, and runtimeClass routes the engine's delegate selectors to member functions. New tabs
 * are routed to the app while a chrome-made window is waiting, otherwise to the opener's view, to
 * a shown view of the same profile, or to a hosting view in another window, or they are announced
 * as stray through "extensions.tabs" events. When their last loaded-profile tab is removed, stray,
 * standalone and unclaimed chrome-made windows close themselves.
 */
#include "host/windows/window_controller.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/log.h"
#include "base/uuid.h"
#include "host/consent_stamp.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/velto_events.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/popup_window.h"
#include "host/windows/reserved_keys.h"
#include "host/windows/tab_strip.h"
#include "host/windows/traffic_lights.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"
#include "platform/engine/window_delegate.h"
#include "platform/foundation/dispatch.h"

using velto::Value;
using ControllerRef = std::shared_ptr<VeltoWindowController>;

namespace {

// The window is held weakly so the registry does not keep it alive, while the controller is held
// strongly and lives until prune drops the entry.
struct Entry {
  std::weak_ptr<appkit::NSWindow> window;
  ControllerRef controller;
};

std::vector<Entry>& registry() {
  // The vector is never deleted, so it stays usable even during static destruction.
  static auto* entries = new std::vector<Entry>();
  return *entries;
}

// A controller lives as long as its window is open.
void prune() {
  // Removes entries whose window is gone or reports closed. all, Controllers and attach prune
  // first; forNSWindow and registered search without pruning.
  std::erase_if(registry(), [](const Entry& e) {
    auto w = e.window.lock();
    return !w || w->isClosed();
  });
}

// Maps tokens from chromeMadeWindowForProfile to controllers still awaiting the app. Entries leave
// through claimChromeMadeWindow, stopAwaitingApp, or the close path of didRemoveTab.
std::map<std::string, ControllerRef>& chromeMadeWindows() {
  static auto* table = new std::map<std::string, ControllerRef>();
  return *table;
}

// Each profile is held weakly, so entries of destroyed profiles expire and are erased on the next
// lookup.
std::vector<std::pair<std::weak_ptr<engine::ZozuvIzirProfile>, ControllerRef>>& standaloneWindows() {
  static auto* table = new std::vector<std::pair<std::weak_ptr<engine::ZozuvIzirProfile>, ControllerRef>>();
  return *table;
}

// Delay between attempts in announceStrayTab and announceChromeMadeTab.
constexpr auto kRetry = std::chrono::milliseconds(25);

bool listening() { return VeltoEvents::listens("extensions"); }

void emitTabs(Value::Object payload) { VeltoEvents::emit("extensions.tabs", Value(std::move(payload))); }

// A tab still on its initial blank page counts as having no URL yet.
bool emptyURL(const std::string& url) { return url.empty() || url == "about:blank"; }

// While the URL is empty, this retries every 25 ms for tries 0 to 19 (about half a second), then
// announces whatever URL the tab has. If nobody listens to "extensions", nothing is emitted and
// the tab stays where it is.
void announceStrayTab(const engine::TabRef& tab, int tries) {
  if (!tab || tab->closed()) return;
  if (emptyURL(tab->url()) && tries < 20) {
    dispatch::Queue::main().after(kRetry, [tab, tries] { announceStrayTab(tab, tries + 1); });
    return;
  }
  if (!listening()) return;
  emitTabs(Value::Object{{"action", "adopt"},
                         {"url", tab->url()},
                         {"profile", velto_host::ProfileName(tab->profile())},
                         {"adoptId", VeltoTabRegistry::offerTab(tab, "tab")}});
}

// Decides where a tab with no view of its own goes: no profile means it is closed; a matching
// hosting view takes it directly; an off-the-record tab with no host goes to any hosting view, or
// nowhere if there is none; everything else is announced as a stray tab.
void handOffTab(const engine::TabRef& tab) {
  if (!tab->profile()) {
    // The close runs on a later main-queue turn, not inside the current callback.
    dispatch::Queue::main().async([tab] { tab->closeNow(); });
    return;
  }
  auto host = VeltoWindowController::hostingViewForProfile(tab->profile());
  if (host) {
    // A hidden host is bypassed in favour of the app whenever someone listens.
    if (!host->visible() && listening()) return announceStrayTab(tab, 0);
    std::string hostProfile = host->tab() ? velto_host::ProfileName(host->tab()->profile()) : std::string();
    // A host accepts tabs of its own profile and off-the-record tabs of that profile; tabs of any
    // other profile are announced instead.
    if (hostProfile == velto_host::ProfileName(tab->profile()) || velto_host::IsOffTheRecordOf(tab->profile(), hostProfile))
      return host->openedTab(tab, VeltoTabRegistry::offerTab(tab, "tab"), "foreground");
    return announceStrayTab(tab, 0);
  }
  // This branch is reached for off-the-record tabs because hostingViewForProfile gives no fallback
  // for such a profile.
  if (tab->profile()->offTheRecord()) {
    if (auto any = VeltoWindowController::hostingViewForProfile(nullptr))
      any->openedTab(tab, VeltoTabRegistry::offerTab(tab, "tab"), "incognito");
    return;
  }
  announceStrayTab(tab, 0);
}

// Collects the window's tabs for every loaded profile in profile order; a null window gives an
// empty list.
std::vector<engine::TabRef> tabsOfLoadedProfiles(const engine::EngineWindowRef& core) {
  std::vector<engine::TabRef> tabs;
  if (!core) return tabs;
  for (const auto& profile : velto_host::LoadedProfiles())
    for (const auto& tab : core->tabsForProfile(profile)) tabs.push_back(tab);
  return tabs;
}

// Recovers the shared pointer the registry holds for this object; null if the controller was never
// attached or has been pruned.
ControllerRef registered(const VeltoWindowController& controller) {
  for (const auto& e : registry())
    if (e.controller.get() == &controller) return e.controller;
  return nullptr;
}

}  // namespace

// The class is built once on first use. Each registered selector forwards to the controller that
// receives it; only windowShouldClose uses the engine window argument.
runtime::Class& VeltoWindowController::runtimeClass() {
  static runtime::Class& cls = []() -> runtime::Class& {
    namespace w = engine::winsel;
    runtime::Class& c = runtime::Class::define("VeltoWindowController", &runtime::Object::rootClass());
    auto self = [](runtime::Object& o) -> VeltoWindowController& { return static_cast<VeltoWindowController&>(o); };
    c.method(w::didInsertTab, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab,
                                     const engine::TabRef& opener, const std::string& disposition) {
      self(o).didInsertTab(tab, opener, disposition);
    });
    c.method(w::didRemoveTab, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab) {
      self(o).didRemoveTab(tab);
    });
    c.method(w::didActivateTab, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab) {
      self(o).didActivateTab(tab);
    });
    c.method(w::devToolsDidChange, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab,
                                          const appkit::ViewRef& devTools) {
      auto view = self(o).viewFor(tab);
      if (view) view->devToolsChanged(devTools);
    });
    c.method(w::didChangeFullscreen, [self](runtime::Object& o, const engine::EngineWindowRef&, const engine::TabRef& tab,
                                            bool on) { self(o).didChangeFullscreen(tab, on); });
    c.method(w::passwordPrompt, [self](runtime::Object& o, const engine::EngineWindowRef&, const Value& prompt,
                                       const engine::TabRef& tab) {
      if (auto view = self(o).viewFor(tab)) {
        velto_host::NotePasswordPromptSource(*view, nullptr);
        view->emit("passwordPrompt", prompt);
      }
    });
    c.method(w::autofillPrompt, [self](runtime::Object& o, const engine::EngineWindowRef&, const Value& prompt,
                                       const engine::TabRef& tab) {
      if (auto view = self(o).viewFor(tab)) view->emit("autofillPrompt", prompt);
    });
    c.method(w::showRequestedActive, [self](runtime::Object& o, const engine::EngineWindowRef&, bool active) {
      // The active flag is recorded only while the window awaits the app, and feeds the "focused"
      // field of later announcements.
      if (self(o).awaitingApp_) self(o).showInactive_ = !active;
    });
    c.method(w::windowShouldClose, [](runtime::Object&, const engine::EngineWindowRef& core) {
      return VeltoChromeWindowHost::windowShouldClose(core ? core->window() : nullptr);
    });
    c.method(w::windowDidCancelClose, [self](runtime::Object& o, const engine::EngineWindowRef&) {
      velto::log::line("[veltocore] ", "window close cancelled");
      self(o).retryPages();
    });
    c.method(w::windowCanTakeTabs, [self](runtime::Object& o, const engine::EngineWindowRef&) { self(o).retryPages(); });
    c.method(w::confirmCloseWithDownloads,
             [](runtime::Object&, const engine::EngineWindowRef&, long, const std::function<void(bool)>& completion) {
               // Closing with downloads is always confirmed.
               if (completion) completion(true);
             });
    c.method(w::preHandleKeyEvent, [self](runtime::Object& o, const engine::EngineWindowRef&, const appkit::EventRef& e) {
      return self(o).preHandleKeyEvent(e);
    });
    c.method(w::handleKeyEvent, [self](runtime::Object& o, const engine::EngineWindowRef&, const appkit::EventRef& e) {
      return self(o).handleKeyEvent(e);
    });
    return c;
  }();
  return cls;
}

VeltoWindowController::VeltoWindowController(engine::EngineWindowRef window)
    : runtime::Object(runtimeClass()), coreWindow_(std::move(window)) {}

VeltoWindowController::~VeltoWindowController() {
  if (willCloseObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(willCloseObserver_);
}

void VeltoWindowController::becomeDelegate(const appkit::WindowRef& window) {
  // The exchange lets this body run once per controller, so a later attach of the same controller
  // to another window adds neither a delegate nor an observer.
  if (std::exchange(delegateSet_, true)) return;
  if (coreWindow_) coreWindow_->setDelegate(shared_from_this());
  if (!window) return;
  // weak_from_this needs shared ownership; attach supplies a ControllerRef, so it holds here.
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  willCloseObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSWindowWillCloseNotification, window.get(), [weak](const foundation::Notification&) {
        // The weak capture keeps the observer from holding the controller alive; the destructor
        // removes the observer.
        if (auto me = std::static_pointer_cast<VeltoWindowController>(weak.lock())) VeltoTabStrip::windowClosed(*me);
      });
}

std::vector<ControllerRef> VeltoWindowController::all() {
  prune();
  std::vector<ControllerRef> out;
  for (const auto& e : registry()) out.push_back(e.controller);
  return out;
}

std::vector<std::pair<appkit::WindowRef, ControllerRef>> velto_window::Controllers() {
  prune();
  std::vector<std::pair<appkit::WindowRef, ControllerRef>> out;
  for (const auto& e : registry()) out.emplace_back(e.window.lock(), e.controller);
  return out;
}

ControllerRef VeltoWindowController::forNSWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  for (const auto& e : registry())
    if (e.window.lock() == window) return e.controller;
  return nullptr;
}

void VeltoWindowController::attach(const appkit::WindowRef& window, ControllerRef controller) {
  if (!window || !controller) return;
  prune();
  // Any earlier entry for the same window is replaced, so each window has at most one controller.
  std::erase_if(registry(), [&](const Entry& e) { return e.window.lock() == window; });
  registry().push_back({window, controller});
  controller->becomeDelegate(window);
}

// The profile argument is unused; each call makes a new 800×600 engine window.
ControllerRef VeltoWindowController::strayWindowForProfile(const engine::ProfileRef&) {
  auto core = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 800, 600));
  if (!core || !core->window()) return nullptr;
  auto controller = std::make_shared<VeltoWindowController>(core);
  controller->strayWindow = true;
  attach(core->window(), controller);
  return controller;
}

ControllerRef VeltoWindowController::standaloneWindowForProfile(const engine::ProfileRef& profile) {
  auto& table = standaloneWindows();
  std::erase_if(table, [](const auto& entry) { return entry.first.expired(); });
  // An existing standalone window is reused only while its engine window exists and is not closed.
  for (const auto& [p, controller] : table)
    if (p.lock() == profile && controller->coreWindow() && controller->coreWindow()->window() &&
        !controller->coreWindow()->isClosed())
      return controller;
  auto core = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 800, 600));
  if (!core || !core->window()) return nullptr;
  core->setInternal(true);
  auto controller = std::make_shared<VeltoWindowController>(core);
  controller->standaloneWindow = true;
  attach(core->window(), controller);
  // A stale entry for this profile, such as one for a closed window, is replaced by the new one.
  std::erase_if(table, [&](const auto& entry) { return entry.first.lock() == profile; });
  table.emplace_back(profile, controller);
  return controller;
}

// Creates a configured 1360×860 window that waits for the app under a fresh token. If it is not
// claimed within 20 seconds, the timer calls stopAwaitingApp and the window becomes stray.
ControllerRef VeltoWindowController::chromeMadeWindowForProfile(const engine::ProfileRef&) {
  auto core = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 1360, 860));
  if (!core || !core->window()) return nullptr;
  velto_window::ConfigureWindow(core->window());
  auto controller = std::make_shared<VeltoWindowController>(core);
  controller->chromeToken_ = velto::uuid::forName();
  controller->awaitingApp_ = true;
  attach(core->window(), controller);
  chromeMadeWindows()[controller->chromeToken_] = controller;
  std::weak_ptr<runtime::Object> weak = controller;
  dispatch::Queue::main().after(std::chrono::seconds(20), [weak] {
    if (auto me = std::static_pointer_cast<VeltoWindowController>(weak.lock())) me->stopAwaitingApp();
  });
  return controller;
}

ControllerRef VeltoWindowController::claimChromeMadeWindow(const std::string& token) {
  if (token.empty()) return nullptr;
  auto found = chromeMadeWindows().find(token);
  if (found == chromeMadeWindows().end()) return nullptr;
  ControllerRef controller = found->second;
  // The token is removed even when the claim fails, so a token can be claimed at most once.
  chromeMadeWindows().erase(found);
  if (!controller->awaitingApp_ || !controller->coreWindow() || !controller->coreWindow()->window()) return nullptr;
  controller->awaitingApp_ = false;
  return controller;
}

void VeltoWindowController::stopAwaitingApp() {
  // The exchange makes this run at most once per waiting period, whether the timer or something
  // else triggers it first.
  if (!std::exchange(awaitingApp_, false)) return;
  chromeMadeWindows().erase(chromeToken_);
  strayWindow = true;
  auto tabs = tabsOfLoadedProfiles(coreWindow_);
  // An unclaimed window with no loaded-profile tabs is closed; otherwise each of its tabs that has
  // no view is handed off.
  if (tabs.empty()) {
    if (coreWindow_) coreWindow_->close();
    return;
  }
  for (const auto& tab : tabs)
    if (!VeltoTabRegistry::viewForTab(tab)) handOffTab(tab);
}

// Announces a tab of an unclaimed chrome-made window, as long as the window is not stray and still
// holds the tab. A tab with a transfer key is moved with "moveInto"; a tab with neither key nor
// view is offered with "adoptInto"; a view without a key gets nothing.
void VeltoWindowController::announceChromeMadeTab(const engine::TabRef& tab, int tries) {
  if (strayWindow || !tab || tab->closed() || !coreWindow_) return;
  auto tabs = coreWindow_->tabsForProfile(tab->profile());
  if (std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) return;
  auto view = VeltoTabRegistry::viewForTab(tab);
  std::string key = view ? view->transferKey() : std::string();
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  auto retry = [weak, tab, tries] {
    dispatch::Queue::main().after(kRetry, [weak, tab, tries] {
      if (auto me = std::static_pointer_cast<VeltoWindowController>(weak.lock())) me->announceChromeMadeTab(tab, tries + 1);
    });
  };
  // The announcement waits up to 20 tries for a URL while there is no key.
  if (key.empty() && tries < 20 && emptyURL(tab->url())) return retry();
  if (!listening()) {
    // While nobody listens, retries continue through tries 0 to 399, so for about 400 × 25 ms = 10
    // seconds.
    if (tries <= 399) retry();
    return;
  }
  Value::Object payload;
  if (!key.empty()) {
    payload = Value::Object{{"action", "moveInto"}, {"chromeWindow", chromeToken_}, {"tabId", key}, {"focused", !showInactive_}};
  } else {
    if (view) return;
    auto active = chromeActive_.lock();
    payload = Value::Object{{"action", "adoptInto"},
                            {"chromeWindow", chromeToken_},
                            {"adoptId", VeltoTabRegistry::offerTab(tab, "tab")},
                            {"url", tab->url()},
                            {"profile", velto_host::ProfileName(tab->profile())},
                            {"active", !active || active == tab},
                            {"focused", !showInactive_}};
  }
  // didRemoveTab uses this flag to decide whether the app must be told to close its window.
  announced_ = true;
  emitTabs(std::move(payload));
}

void VeltoWindowController::noteClosing(const engine::TabRef& tab) {
  if (!tab) return;
  // A closing tab is tracked for 3 seconds, or until didRemoveTab clears it, and keeps appChanging
  // true meanwhile.
  closing_.push_back(tab);
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  dispatch::Queue::main().after(std::chrono::seconds(3), [weak, weakTab] {
    auto me = std::static_pointer_cast<VeltoWindowController>(weak.lock());
    auto t = weakTab.lock();
    if (!me || !t) return;
    std::erase_if(me->closing_, [&](const auto& w) { return w.lock() == t; });
  });
}

bool VeltoWindowController::appChanging() const {
  if (hostChanges > 0) return true;
  // True while hostChanges is positive or while any tab noted as closing still exists.
  return std::any_of(closing_.begin(), closing_.end(), [](const auto& w) { return !w.expired(); });
}

appkit::ViewRef VeltoWindowController::root() const {
  // An explicitly set rootView takes precedence over the engine's embedded root.
  if (rootView) return rootView;
  return coreWindow_ ? engine::ZozuvIzirWindow::embeddedRootOfWindow(coreWindow_->window()) : nullptr;
}

std::shared_ptr<VeltoWebView> VeltoWindowController::viewFor(const engine::TabRef& tab) const {
  return tab ? VeltoTabRegistry::viewForTab(tab) : nullptr;
}

std::shared_ptr<VeltoWebView> VeltoWindowController::anyShownViewForProfile(const engine::ProfileRef& profile) const {
  if (!coreWindow_ || !profile) return nullptr;
  for (const auto& tab : coreWindow_->tabsForProfile(profile))
    if (auto view = viewFor(tab); view && view->visible()) return view;
  return nullptr;
}

std::shared_ptr<VeltoWebView> VeltoWindowController::anyView() const {
  for (const auto& tab : tabsOfLoadedProfiles(coreWindow_))
    if (auto view = viewFor(tab)) return view;
  return nullptr;
}

// Walks windows in the order from orderedWindows, skipping windows without a controller and stray
// or standalone ones. The first visible view of the profile wins; otherwise the first window with
// any view supplies a fallback. Off-the-record profiles never get the fallback, and a null profile
// gets only the fallback.
std::shared_ptr<VeltoWebView> VeltoWindowController::hostingViewForProfile(const engine::ProfileRef& profile) {
  std::shared_ptr<VeltoWebView> fallback;
  for (const auto& window : appkit::NSApplication::shared().orderedWindows()) {
    auto controller = forNSWindow(window);
    if (!controller || controller->stray() || controller->standalone()) continue;
    if (profile)
      if (auto shown = controller->anyShownViewForProfile(profile)) return shown;
    if (!fallback) fallback = controller->anyView();
  }
  if (profile && profile->offTheRecord()) return nullptr;
  return fallback;
}

// Searches every registered controller's tabs for the tab's profile; null for a tab without a
// profile.
ControllerRef VeltoWindowController::holding(const engine::TabRef& tab) {
  if (!tab || !tab->profile()) return nullptr;
  for (const auto& controller : all()) {
    if (!controller->coreWindow()) continue;
    auto tabs = controller->coreWindow()->tabsForProfile(tab->profile());
    if (std::find(tabs.begin(), tabs.end(), tab) != tabs.end()) return controller;
  }
  return nullptr;
}

namespace {
// Only registered, non-stray, non-standalone windows with an engine window get a full-screen
// tracker.
std::shared_ptr<VeltoWindowFullScreen> sightOf(const appkit::WindowRef& window) {
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || controller->stray() || controller->standalone() || !controller->coreWindow()) return nullptr;
  return VeltoWindowFullScreen::ofWindow(controller->coreWindow(), true);
}
}  // namespace

bool VeltoWindowController::userSees(const appkit::WindowRef& window) {
  auto sight = sightOf(window);
  // A window without a tracker counts as seen by the user.
  return !sight || sight->seen();
}

void VeltoWindowController::reconsiderSightOf(const appkit::WindowRef& window) {
  if (auto sight = sightOf(window)) sight->reconsiderSight();
}

bool VeltoWindowController::userSeesOnlyThroughWindowServer(const appkit::WindowRef& window) {
  auto sight = sightOf(window);
  // A window without a tracker is never reported as seen only through the window server.
  return sight && sight->seenOnlyByWindowServer();
}

void VeltoWindowController::retryPages() {
  VeltoWebView::retryPagesInWindow(*this);
}

void VeltoWindowController::didInsertTab(const engine::TabRef& tab, const engine::TabRef& opener,
                                         const std::string& disposition) {
  auto me = registered(*this);
  // The tab strip is told first, even for a null tab or during host changes, which return right
  // after.
  VeltoTabStrip::changedInWindow(me, tab ? tab->profile() : nullptr);
  if (!tab || hostChanges > 0) return;
  if (awaitingApp_) {
    std::weak_ptr<runtime::Object> weak = weak_from_this();
    // The announcement is deferred to a later main-queue turn, after the insertion completes.
    dispatch::Queue::main().async([weak, tab] {
      if (auto c = std::static_pointer_cast<VeltoWindowController>(weak.lock())) c->announceChromeMadeTab(tab, 0);
    });
    return;
  }
  // A tab that already has a view needs no routing.
  if (viewFor(tab)) return;
  if (strayWindow) return handOffTab(tab);
  auto openerView = viewFor(opener);
  // Popups open their own window, with or without an opener view.
  if (disposition == "popup") return velto_host::OpenPopupWindow(tab, openerView);
  if (openerView)
    return openerView->openedLinkTab(tab, VeltoTabRegistry::offerTab(tab),
                                       velto_host::AppDisposition(disposition));
  if (auto host = anyShownViewForProfile(tab->profile()))
    return host->openedTab(tab, VeltoTabRegistry::offerTab(tab, "tab"), "foreground");
  handOffTab(tab);
}

void VeltoWindowController::didRemoveTab(const engine::TabRef& tab) {
  auto me = registered(*this);
  VeltoTabStrip::removed(tab, me);
  if (tab && tab->profile()) VeltoTabStrip::changedInWindow(me, tab->profile());
  if (auto view = viewFor(tab)) view->tabRemovedFromWindow();
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  // Only stray, standalone, or waiting windows may close themselves, and only after the removal
  // settles on a later turn, once neither loaded-profile tabs nor tabs of the removed tab's
  // profile remain.
  if (strayWindow || standaloneWindow || awaitingApp_) {
    engine::ProfileRef profile = tab ? tab->profile() : nullptr;
    dispatch::Queue::main().async([weak, profile] {
      auto c = std::static_pointer_cast<VeltoWindowController>(weak.lock());
      if (!c || !c->coreWindow_) return;
      if (!tabsOfLoadedProfiles(c->coreWindow_).empty()) return;
      if (profile && !c->coreWindow_->tabsForProfile(profile).empty()) return;
      // For an unclaimed chrome-made window, the token is dropped, and the app is told to close
      // its window only if a tab was announced into it.
      if (std::exchange(c->awaitingApp_, false)) {
        chromeMadeWindows().erase(c->chromeToken_);
        if (c->announced_) emitTabs(Value::Object{{"action", "closeWindow"}, {"chromeWindow", c->chromeToken_}});
      } else if (!c->strayWindow && !c->standaloneWindow) {
        // A claimed normal window stays open even when empty.
        return;
      }
      if (c->standaloneWindow)
        std::erase_if(standaloneWindows(), [&](const auto& entry) { return entry.second == c; });
      c->coreWindow_->close();
    });
  }
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  dispatch::Queue::main().async([weak, weakTab] {
    auto c = std::static_pointer_cast<VeltoWindowController>(weak.lock());
    if (!c) return;
    auto t = weakTab.lock();
    // Besides the removed tab, this also clears entries for tabs that no longer exist.
    std::erase_if(c->closing_, [&](const auto& w) { return w.expired() || w.lock() == t; });
  });
}

void VeltoWindowController::didActivateTab(const engine::TabRef& tab) {
  // The active tab is remembered only while awaiting the app, for the "active" field of adoptInto.
  if (awaitingApp_) chromeActive_ = tab;
  auto me = registered(*this);
  VeltoTabStrip::activated(tab, me);
  VeltoTabStrip::changedInWindow(me, tab ? tab->profile() : nullptr);
  // The view is told whether the activation came from the chrome alone, which is false while the
  // app is changing tabs.
  if (auto view = viewFor(tab)) view->tabActivatedByChrome(!appChanging());
}

void VeltoWindowController::didChangeFullscreen(const engine::TabRef& tab, bool on) {
  velto_window::NoteFullScreenChange(tab);
  std::weak_ptr<runtime::Object> weak = weak_from_this();
  std::weak_ptr<engine::ZozuvIzirTab> weakTab = tab;
  auto tell = [weak, weakTab, on] {
    auto c = std::static_pointer_cast<VeltoWindowController>(weak.lock());
    auto t = weakTab.lock();
    if (!c || !t) return;
    if (auto view = c->viewFor(t)) view->emit("fullscreen", Value::Object{{"fullscreen", on}});
  };
  // Stray and standalone windows skip full-screen coordination and notify the page at once.
  if (strayWindow || standaloneWindow) return tell();
  if (auto fullScreen = VeltoWindowFullScreen::ofWindow(coreWindow_, true))
    fullScreen->tabFullScreen(tab, on, tell);
  else
    tell();
}

bool VeltoWindowController::preHandleKeyEvent(const appkit::EventRef& event) {
  auto window = coreWindow_ ? coreWindow_->window() : nullptr;
  if (velto_window::KeepsReservedKeyInDevTools(window, event)) {
    // The kept key is reported once per press, not for auto-repeats, and preprocessing returns
    // false.
    if (event->type() == appkit::NSEventType::keyDown && !event->isARepeat())
      VeltoEvents::emit("engine.devToolsKeyKept", Value(VeltoConsentStamp::begin().onto(Value::object())));
    return false;
  }
  return VeltoPerformReservedKey(event);
}

bool VeltoWindowController::handleKeyEvent(const appkit::EventRef& event) {
  auto window = coreWindow_ ? coreWindow_->window() : nullptr;
  if (velto_window::KeepsUnhandledSidebarKeyInPage(window, event)) return true;
  using namespace appkit::NSEventModifierFlags;
  // For a key-down of code 53 without control, option or command, an escape command goes to the
  // visible view whose page holds the first responder.
  if (event->type() == appkit::NSEventType::keyDown && event->keyCode() == 53 &&
      !(event->modifierFlags() & (control | option | command))) {
    auto responder = window ? std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder()) : nullptr;
    std::shared_ptr<VeltoWebView> holder;
    if (responder && coreWindow_) {
      for (const auto& profile : velto_host::LoadedProfiles()) {
        for (const auto& tab : coreWindow_->tabsForProfile(profile)) {
          auto view = viewFor(tab);
          auto page = tab->view();
          // Within a profile the last matching tab wins, and the search stops at the first profile
          // that has one.
          if (view && view->visible() && page && responder->isDescendantOf(*page)) holder = view;
        }
        if (holder) break;
      }
    }
    if (holder) holder->emit("command", Value::Object{{"command", "escape"}, {"text", ""}});
  }
  const auto& refuses = VeltoChromeWindowHost::refusesUnhandledKeyHandler();
  // With no refusal handler installed, the event is reported as not handled.
  return refuses ? refuses(window, event) : false;
}

void VeltoWindowController::resetForTesting() {
  // Clears all three tables without closing any window or removing observers.
  registry().clear();
  chromeMadeWindows().clear();
  standaloneWindows().clear();
}
