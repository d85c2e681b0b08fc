// Engine browser windows: strips of tabs per profile, adoption, new tabs and closing.
#include "platform/engine/window.h"

#include <algorithm>

#include "platform/appkit/view.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/page_view.h"
#include "platform/engine/window_delegate.h"

namespace engine {

using runtime::Class;
using runtime::Object;

namespace {

// A registry of every window that has registered itself, held weakly so it keeps none alive; the
// vector is made once on the heap and never destroyed.
std::vector<std::weak_ptr<ZozuvIzirWindow>>& allWindows() {
  static auto* list = new std::vector<std::weak_ptr<ZozuvIzirWindow>>();
  return *list;
}

// Strip ids come from this one counter for all windows, so each id is given once; -1 stands for no
// strip.
long gNextStripId = 1;

// A profile counts only while it exists and hasn't been destroyed.
bool usableProfile(const ProfileRef& profile) { return profile && !profile->destroyed(); }

}  // namespace

void WindowAccess::registerWindow(const EngineWindowRef& window) {
  auto& list = allWindows();
  // Expired entries are dropped on each registration, so the list holds only live windows, and a
  // window already listed is not added twice.
  std::erase_if(list, [](const auto& w) { return w.expired(); });
  for (const auto& w : list) {
    if (w.lock() == window) return;
  }
  list.push_back(window);
}

Class& ZozuvIzirWindow::runtimeClass() {
  // The runtime class all engine windows share, made on first use.
  static Class& cls = Class::named("ZozuvIzirWindow", &Object::rootClass());
  return cls;
}

Class& ZozuvIzirWindow::nativeWindowClass() {
  static Class& cls = []() -> Class& {
    // The native window class the engine makes its windows of; the method below replaces
    // performClose for it and the classes derived from it.
    Class& c = Class::named("NativeWidgetMacNSWindow", &appkit::NSWindow::runtimeClass());
    // The close button (and anything else that asks the window to close) goes through the engine
    // window, which asks its own delegate first; a window the engine doesn't know closes as any.
    c.method(appkit::sel::performClose, [](Object& o, const runtime::Id&) {
      auto& ns = static_cast<appkit::NSWindow&>(o);
      // A window without a close button ignores the request.
      if (!(ns.styleMask() & appkit::NSWindowStyleMask::closable)) return;
      auto me = std::static_pointer_cast<appkit::NSWindow>(ns.shared_from_this());
      if (EngineWindowRef engineWindow = forNSWindow(me)) {
        engineWindow->close();
        return;
      }
      auto d = ns.delegate();
      // A delegate that answers no to windowShouldClose keeps the window open.
      if (d && d->responds(appkit::sel::windowShouldClose) && !d->send(appkit::sel::windowShouldClose, me)) return;
      ns.close();
    });
    return c;
  }();
  return cls;
}

Class& ZozuvIzirWindow::framelessNativeWindowClass() {
  // The frameless class inherits the close handling of the native class.
  static Class& cls = Class::named("NativeWidgetMacFramelessNSWindow", &nativeWindowClass());
  return cls;
}

Class& ZozuvIzirWindow::contentViewClass() {
  // The class of the view that holds the browser content inside each window.
  static Class& cls = Class::named("ZozuvIzirHostView", &appkit::NSView::runtimeClass());
  return cls;
}

ZozuvIzirWindow::ZozuvIzirWindow(ProfileRef profile, std::string type, appkit::WindowRef window)
    : Object(runtimeClass()), profile_(std::move(profile)), type_(std::move(type)), window_(std::move(window)) {
  // Without a native window or its content view there is no host view, and hostView() stays empty.
  if (window_ && window_->contentView()) {
    // The engine's windows draw their content in layers.
    window_->contentView()->setWantsLayer(true);
    hostView_ = std::make_shared<appkit::NSView>(contentViewClass());
    hostView_->setFrame(window_->contentView()->bounds());
    // The browser content fills the window's content as the window resizes.
    hostView_->autoresizingMask =
        appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
    window_->contentView()->addSubview(hostView_);
  }
}

EngineWindowRef ZozuvIzirWindow::make(appkit::NSRect contentRect) {
  appkit::WindowRef ns;
  // When a withheld native window is taken, ns stays empty: the engine window is made without one
  // and is not handed to engineKeepsWindow.
  if (!takeWithheldNSWindow()) {
    uint64_t style = appkit::NSWindowStyleMask::titled | appkit::NSWindowStyleMask::closable |
                     appkit::NSWindowStyleMask::miniaturizable | appkit::NSWindowStyleMask::resizable;
    ns = appkit::NSWindow::make(contentRect, style, nativeWindowClass());
    // The engine's browser windows are full-screen primary windows, as a new one is made.
    ns->setCollectionBehavior(appkit::NSWindowCollectionBehavior::fullScreenPrimary);
  }
  // A new window has no profile of its own until one is made active, and its type is normal.
  auto window = std::make_shared<ZozuvIzirWindow>(nullptr, "normal", ns);
  WindowAccess::registerWindow(window);
  if (ns) engineKeepsWindow(window);
  noteNewWindow(*window);
  return window;
}

EngineWindowRef ZozuvIzirWindow::forNSWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  if (auto engine = ZozuvIzirEngine::sharedEngine()) {
    // The engine's own list is searched first; the registry covers windows it doesn't list.
    for (const auto& w : engine->windows()) {
      if (w->nsWindow() == window) return w;
    }
  }
  for (const auto& weak : allWindows()) {
    if (auto w = weak.lock(); w && w->nsWindow() == window) return w;
  }
  return nullptr;
}

appkit::ViewRef ZozuvIzirWindow::embeddedRootOfWindow(const appkit::WindowRef& window) {
  EngineWindowRef engineWindow = forNSWindow(window);
  if (!engineWindow || !engineWindow->hostView()) return nullptr;
  // The host view's subviews are searched from last to first, so the topmost view that isn't a
  // page view is returned, or nothing when all are page views.
  auto subviews = engineWindow->hostView()->subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (!(*it)->isKindOf(ZozuvIzirPageView::runtimeClass())) return *it;
  }
  return nullptr;
}

EngineWindowRef ZozuvIzirWindow::self() {
  // Registering on each call keeps every window that inserts, removes or closes tabs findable by
  // forNSWindow.
  auto me = std::static_pointer_cast<ZozuvIzirWindow>(shared_from_this());
  WindowAccess::registerWindow(me);
  return me;
}

// ---- Profiles and strips

ProfileRef ZozuvIzirWindow::activeProfile() const {
  // The active profile is held weakly; once it is gone, or was never set, the window's own profile
  // stands in.
  if (auto p = activeProfile_.lock()) return p;
  return profile_;
}

void ZozuvIzirWindow::setActiveProfile(const ProfileRef& profile) {
  activeProfile_ = profile;
  // Making a profile active gives it a strip id, since the active profile always counts as having
  // a strip, and brings back the tab last active in that strip.
  if (profile) chromeWindowIdForProfile(profile);
  if (auto tab = activeTabForProfile(profile)) active_ = tab;
  didChangeValue("activeProfile");
}

void ZozuvIzirWindow::prepareProfile(const ProfileRef& profile) {
  // Profiles are kept weakly and once each; a prepared profile has a strip even before it has
  // tabs.
  if (!usableProfile(profile)) return;
  for (const auto& p : prepared_) {
    if (p.lock() == profile) return;
  }
  prepared_.push_back(profile);
  chromeWindowIdForProfile(profile);
}

std::vector<ProfileRef> ZozuvIzirWindow::preparedProfiles() const {
  std::vector<ProfileRef> list;
  // Profiles that no longer exist are left out.
  for (const auto& p : prepared_) {
    if (auto profile = p.lock()) list.push_back(profile);
  }
  return list;
}

std::vector<TabRef> ZozuvIzirWindow::tabsForProfile(const ProfileRef& profile) const {
  std::vector<TabRef> list;
  for (const auto& t : tabs_) {
    if (t->profile() == profile) list.push_back(t);
  }
  return list;
}

long ZozuvIzirWindow::chromeWindowIdForProfile(const ProfileRef& profile) const {
  // A closed window and no profile both give -1.
  if (!profile || closed_) return -1;
  // An id once given is kept for the profile, keyed by its address, even after its tabs leave.
  if (auto found = stripIds_.find(profile.get()); found != stripIds_.end()) return found->second;
  // A new id goes only to a profile with a strip: the active one, one with tabs here, or a
  // prepared one. The first profile to qualify in the process gets 1 and the next gets 2,
  // whichever window asks.
  bool hasStrip = profile == activeProfile() || !tabsForProfile(profile).empty();
  for (const auto& p : prepared_) hasStrip = hasStrip || p.lock() == profile;
  if (!hasStrip) return -1;
  long id = gNextStripId++;
  stripIds_[profile.get()] = id;
  // The path is kept so the strip can be named when the window closes.
  stripPaths_[id] = profile->path();
  return id;
}

TabRef ZozuvIzirWindow::activeTabForProfile(const ProfileRef& profile) const {
  auto found = activeByProfile_.find(profile.get());
  if (found == activeByProfile_.end()) return nullptr;
  TabRef tab = found->second.lock();
  // A tab remembered as active but since moved to another window doesn't count.
  return tab && tab->window().get() == this ? tab : nullptr;
}

// ---- Tabs in and out

void ZozuvIzirWindow::insertTab(const TabRef& tab, long index, bool activate) {
  // The disposition follows activation, and the tab has no opener.
  insertTab(tab, index, activate, nullptr, activate ? "foreground_tab" : "background_tab");
}

void ZozuvIzirWindow::insertTab(const TabRef& tab, long index, bool activate, const TabRef& opener,
                                const std::string& disposition) {
  // Closed tabs and closed windows take no insertions.
  if (!tab || tab->closed() || closed_) return;
  EngineWindowRef me = self();
  // A tab in another window is removed there first, so that window picks its own next active tab.
  if (auto old = tab->window(); old && old.get() != this) old->removeTab(tab);
  // A tab already here is only moved, and the delegate hears of an insertion only when the tab is
  // new.
  bool wasHere = std::find(tabs_.begin(), tabs_.end(), tab) != tabs_.end();
  std::erase(tabs_, tab);
  // The index is clamped to the list after the tab's removal: with three other tabs, 10 becomes 3
  // and -2 becomes 0.
  index = std::clamp<long>(index, 0, static_cast<long>(tabs_.size()));
  tabs_.insert(tabs_.begin() + index, tab);
  tab->window_ = me;
  if (tab->profile()) chromeWindowIdForProfile(tab->profile());
  if (!wasHere) tellWindow(*this, winsel::didInsertTab, me, tab, opener, disposition);
  // A tab is activated when asked, or when its profile's strip has no active tab in this window.
  if (activate || !activeTabForProfile(tab->profile())) activateTab(tab);
}

void ZozuvIzirWindow::removeTab(const TabRef& tab) {
  auto it = std::find(tabs_.begin(), tabs_.end(), tab);
  if (it == tabs_.end()) return;
  EngineWindowRef me = self();
  long index = it - tabs_.begin();
  // Read before the tab leaves the list, since activeTabForProfile only counts tabs in this
  // window.
  bool wasActive = activeTabForProfile(tab->profile()) == tab;
  tabs_.erase(it);
  tab->window_.reset();
  pinned_.erase(tab.get());
  if (wasActive) activeByProfile_.erase(tab->profile().get());
  if (activeTab() == tab) active_.reset();
  tellWindow(*this, winsel::didRemoveTab, me, tab);
  // In a closing window no next tab is activated.
  if (wasActive && !closed_) {
    // The engine picks the neighbour in the same strip: the tab that took its place, else the one before.
    auto strip = tabsForProfile(tab->profile());
    TabRef next;
    // The scan from the removed tab's old index finds the first later tab of its strip. With A1,
    // B1, A2, A3 and A2 removed from index 2, A3 now sits at 2 and becomes active; removing A3
    // instead finds nothing later, so the strip's last tab, A2, does.
    for (long i = index; i < static_cast<long>(tabs_.size()) && !next; ++i) {
      if (tabs_[i]->profile() == tab->profile()) next = tabs_[i];
    }
    if (!next && !strip.empty()) next = strip.back();
    if (next) activateTab(next);
  }
}

void ZozuvIzirWindow::activateTab(const TabRef& tab) {
  if (!tab || std::find(tabs_.begin(), tabs_.end(), tab) == tabs_.end()) return;
  bool changed = activeTabForProfile(tab->profile()) != tab;
  // The profile's active tab and the window's both change; the key-value notice is sent every
  // time, the delegate's notice only on a change.
  activeByProfile_[tab->profile().get()] = tab;
  active_ = tab;
  didChangeValue("activeTab");
  if (changed) tellWindow(*this, winsel::didActivateTab, self(), tab);
}

void ZozuvIzirWindow::placeTab(const TabRef& tab, long index, bool pinned) {
  if (!tab || std::find(tabs_.begin(), tabs_.end(), tab) == tabs_.end()) return;
  // The strip is the profile's tabs in window order, without the tab being placed.
  auto strip = tabsForProfile(tab->profile());
  std::erase(strip, tab);
  if (pinned) {
    pinned_.insert(tab.get());
  } else {
    pinned_.erase(tab.get());
  }
  // Pinned tabs stay at the front of their strip: a pinned tab is placed among them, an unpinned
  // one after them. With strip P, Q, x, P and Q pinned, and y unpinned asked for 0, the range is 2
  // to 3, so y lands at 2.
  long pinnedCount = std::count_if(strip.begin(), strip.end(), [&](const TabRef& t) { return isPinned(t); });
  long low = pinned ? 0 : pinnedCount;
  long high = pinned ? pinnedCount : static_cast<long>(strip.size());
  index = std::clamp(index, low, high);
  strip.insert(strip.begin() + index, tab);
  // The strip's places in the window's list keep their positions; only the order within changes.
  size_t next = 0;
  for (auto& t : tabs_) {
    // Each slot holding the profile's tabs takes the strip's next tab, so other profiles' tabs
    // keep their slots.
    if (t->profile() == tab->profile()) t = strip[next++];
  }
}

// ---- Adoption and new tabs

int ZozuvIzirWindow::canAdoptTab(const TabRef& tab) const {
  // No tab, a closed tab, a closed window or a window without a native window can't adopt.
  if (!tab || tab->closed() || closed_ || !window_) return 0;
  // A waiting forced answer is returned without being used up; otherwise adoption is allowed with
  // 1.
  if (auto forced = peekAdoptionAnswer(*this)) return *forced;
  return 1;
}

int ZozuvIzirWindow::adoptTab(const TabRef& tab) {
  // Refused only when canAdoptTab says 0 and no forced answer waits.
  if (canAdoptTab(tab) == 0 && !peekAdoptionAnswer(*this)) return 0;
  if (!tab || tab->closed() || closed_ || !window_) return 0;
  // The forced answer is used up here, so it applies to this one adoption; without one the answer
  // is 1.
  int answer = takeAdoptionAnswer(*this).value_or(1);
  if (answer == 1 && tab->window().get() != this) {
    // Only an answer of 1 moves the tab here, at the end and not activated.
    insertTab(tab, static_cast<long>(tabs_.size()), false, nullptr, "foreground_tab");
  }
  return answer;
}

TabRef ZozuvIzirWindow::openTab(const std::string& url, const ProfileRef& profile, bool foreground) {
  // No tab opens in a closed window, one without a native window, or for a profile that is gone.
  if (closed_ || !window_ || !usableProfile(profile)) return nullptr;
  TabRef tab = ZozuvIzirTab::make(profile);
  insertTab(tab, static_cast<long>(tabs_.size()), foreground, nullptr, foreground ? "foreground_tab" : "background_tab");
  // An empty address opens a tab that loads nothing.
  if (!url.empty()) TabAccess::startLoading(*tab, url);
  return tab;
}

TabRef ZozuvIzirWindow::restoreTab(const std::string& state, const ProfileRef& profile, bool foreground) {
  if (closed_ || !window_ || !usableProfile(profile)) return nullptr;
  // makeRestored returns nothing for a state it can't read, and then no tab is opened; a restored
  // tab doesn't start loading here.
  TabRef tab = ZozuvIzirTab::makeRestored(profile, state);
  if (!tab) return nullptr;
  insertTab(tab, static_cast<long>(tabs_.size()), foreground, nullptr, foreground ? "foreground_tab" : "background_tab");
  return tab;
}

TabRef ZozuvIzirWindow::duplicateTab(const TabRef& source, const ProfileRef& profile, bool foreground) {
  if (closed_ || !window_ || !usableProfile(profile) || !source || source->closed()) return nullptr;
  // A source with a current entry has its history copied; one with none gives a fresh tab.
  TabRef tab = source->currentEntryIndex() >= 0 ? ZozuvIzirTab::makeRestored(profile, source->navigationState())
                                                : ZozuvIzirTab::make(profile);
  if (!tab) return nullptr;
  // The source is passed as the opener.
  insertTab(tab, static_cast<long>(tabs_.size()), foreground, source, foreground ? "foreground_tab" : "background_tab");
  // The copy loads its current address at once.
  if (!tab->url().empty()) TabAccess::startLoading(*tab, tab->url());
  return tab;
}

TabRef ZozuvIzirWindow::openExtensionView(const std::string& url, const ProfileRef& profile, const std::string&) {
  // The tab is made and starts loading but is not put in the window's list; the last argument
  // isn't used.
  if (url.empty() || closed_ || !window_ || !usableProfile(profile)) return nullptr;
  TabRef tab = ZozuvIzirTab::make(profile);
  TabAccess::startLoading(*tab, url);
  return tab;
}

// ---- Showing and closing

void ZozuvIzirWindow::showInactive() {
  // Brings the window forward without making it key.
  if (window_ && !closed_) window_->orderFront(nullptr);
}

void ZozuvIzirWindow::close() {
  if (closed_) return;
  EngineWindowRef me = self();
  auto d = delegate();
  // A delegate that refuses leaves the window open and is told the close was cancelled.
  if (d && d->responds(winsel::windowShouldClose) && !d->send(winsel::windowShouldClose, me)) {
    tellWindow(*this, winsel::windowDidCancelClose, me);
    return;
  }
  // With an engine running, the engine is asked to close the window; without one it closes at
  // once.
  if (auto engine = ZozuvIzirEngine::sharedEngine()) {
    engine->closeWindow(me);
  } else {
    WindowAccess::closeNow(*this);
  }
}

void WindowAccess::closeNow(ZozuvIzirWindow& window) {
  if (window.closed_) return;
  // keep holds the window alive until closing is done.
  EngineWindowRef keep = window.self();
  // Closed first, so that the engine doesn't activate each next tab while it closes them all.
  window.closed_ = true;
  // Each tab is closed while closed_ is already set.
  for (const auto& tab : window.tabs()) TabAccess::close(*tab);
  // Every strip this window gave an id to is reported closed with its profile's path.
  for (const auto& [profile, stripId] : window.stripIds_) {
    (void)profile;
    stripClosed(stripId, window.stripPaths_[stripId]);
  }
  // The native window closes last, after the tabs and strips.
  if (window.window_) window.window_->close();
}

}  // namespace engine
