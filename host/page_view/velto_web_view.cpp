/*
 * Core of the page view. It defines the runtime class once, routing AppKit view callbacks, the
 * engine tab delegate's context-menu selectors and the UI-reload notification to member functions.
 * It also keeps the process-wide weak list of views that have attached a tab. `attachTab` and
 * `closeBrowser` bracket a tab's stay: attaching sets phase 2, makes the view the tab's delegate,
 * places the page at the view's bounds, registers the view and replays onto the tab the settings
 * made before it arrived; closing holds phase 3 while it unwinds and ends at 0. The class-wide
 * switches and the dev hooks find views through `LiveViews`, which prunes expired entries on every
 * call.
 */
#include "host/page_view/velto_web_view.h"

#include "host/pip/control_presses.h"

#include <algorithm>

#include "host/early_window.h"
#include "host/page_view/saved_tab_history.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/field_providers.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/replace_method.h"
#include "host/page_view/page_panes.h"
#include "host/windows/window_controller.h"

namespace {

using velto::Value;
namespace tabsel = engine::tabsel;

// Never destroyed: views going away during the process's static teardown still look it up.
std::vector<std::weak_ptr<VeltoWebView>>& liveRegistry() {
  static auto* views = new std::vector<std::weak_ptr<VeltoWebView>>;
  return *views;
}

// The class-wide commit-report switch, off until `setReportsCommits` turns it on.
bool gReportsCommits = false;

// Unchecked downcast: it relies on the receiving runtime object being a VeltoWebView.
VeltoWebView& viewOf(runtime::Object& self) { return static_cast<VeltoWebView&>(self); }

}  // namespace

runtime::Class& VeltoWebView::runtimeClass() {
  // A function-local static, so the class is defined and the reload observer is added exactly
  // once, on the first call, with thread-safe initialisation.
  static runtime::Class& cls = []() -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoWebView", &appkit::NSView::runtimeClass());
    velto_web_view::ObserveHideElementMenuItem();
    // A flipped view puts its origin at the top left, with y growing downward.
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::viewWillMoveToWindow, [](runtime::Object& self, const appkit::WindowRef& next) {
      viewOf(self).willMoveToWindow(next);
    });
    c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& self) { viewOf(self).didMoveToWindow(); });
    // Clicks on a page lent to this view reach this view's own subviews, never the lent page.
    c.method(appkit::sel::hitTest, [](runtime::Object& self, appkit::NSPoint p) { return viewOf(self).hitTestAt(p); });
    // The inherited implementation runs first, so the new bounds are in place before `layoutPage`
    // reads them.
    velto_runtime::ReplaceMethod(&c, appkit::sel::setFrameSize, [](const runtime::Implementation<void(appkit::NSSize)>& super) {
      return runtime::Implementation<void(appkit::NSSize)>([super](runtime::Object& self, appkit::NSSize size) {
        super(self, size);
        viewOf(self).layoutPage();
      });
    });
    defineTabEventMethods(c);
    defineNavigationMethods(c);
    defineCommandMethods(c);
    defineFocusMethods(c);
    c.method(tabsel::contextMenuItemsForSelection,
             [](runtime::Object& self, const engine::TabRef&, const std::string& text) {
               return viewOf(self).contextMenuItemsForSelection(text);
             });
    c.method(tabsel::contextMenuItemsForPage, [](runtime::Object& self, const engine::TabRef&, const Value&) {
      return viewOf(self).contextMenuItemsForPage();
    });
    c.method(tabsel::contextMenuCommand, [](runtime::Object& self, const engine::TabRef&, const std::string& command,
                                            const std::string& text, const Value& modifiers) {
      viewOf(self).contextMenuCommand(command, text, modifiers);
    });
    c.method(tabsel::shareFromContextMenu, [](runtime::Object& self, const engine::TabRef&, const Value& request) {
      viewOf(self).shareFromContextMenu(request);
    });
    c.method(tabsel::didShowContextMenu, [](runtime::Object& self, const engine::TabRef&, const Value& items) {
      // A non-array `items` becomes an empty array, so the menu always receives an array.
      viewOf(self).runContextMenu(Value::Object{{"items", items.isArray() ? items : Value::array()}});
    });
    c.method(tabsel::runContextMenu, [](runtime::Object& self, const engine::TabRef&, const Value& menu) {
      return viewOf(self).runContextMenu(menu);
    });
    // Autofill suggestions are accepted and ignored.
    c.method(tabsel::didShowAutofillSuggestions, [](runtime::Object&, const engine::TabRef&, const Value&) {});
    installPageMessageMethods(c);
    installSiteMethods(c);
    installPictureInPictureMethods(c);
    // A reload of the UI hands every live tab to the reloaded UI's views.
    foundation::NotificationCenter::defaultCenter().addObserver(
        "RCTBridgeWillReloadNotification", nullptr, [](const foundation::Notification&) {
          // The hand-off runs on the main thread: a notification posted elsewhere is re-dispatched
          // asynchronously to the main queue.
          if (dispatch::isMainThread()) return VeltoWebView::handOffAcrossReload();
          dispatch::Queue::main().async([] { VeltoWebView::handOffAcrossReload(); });
        });
    return c;
  }();
  return cls;
}

std::shared_ptr<VeltoWebView> VeltoWebView::make(appkit::NSRect frame) {
  auto view = std::make_shared<VeltoWebView>();
  view->setFrame(frame);
  return view;
}

VeltoWebView::VeltoWebView(runtime::Class& cls) : appkit::NSView(cls) { setWantsLayer(true); }

VeltoWebView::~VeltoWebView() {
  // The sight observer is removed first, so no window notification reaches a view that is being
  // destroyed.
  if (seenObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(seenObserver_);
  leaveScreenAhead();
  // When the tab was parked for a successor view, it stays open.
  if (parkForHandOff()) return;
  if (tab_ && !tab_->closed()) {
    // The delegate is cleared before closing, so the closing tab makes no calls back into this
    // dying view.
    tab_->setDelegate(nullptr);
    tab_->close();
  }
}

void VeltoWebView::attachTab(const engine::TabRef& tab) {
  // A null tab, the tab already held, or a view in the closing phase leaves everything unchanged.
  if (!tab || tab == tab_ || life_.phase == 3) return;
  // A window that doesn't take the tab never shows it.
  if (windowTakes(tab) != 1) return;
  // Picture-in-picture requests of the UI need the presses it saw.
  velto_web_view::InstallControlPressMonitor();
  // `tab_` and the phase are set before the view becomes the delegate, so delegate callbacks
  // already see the new tab.
  tab_ = tab;
  life_.phase = 2;
  tab->setDelegate(shared_from_this());
  if (auto page = tab->view()) {
    page->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
    page->setFrame(appkit::NSRect::make(0, 0, bounds().width(), bounds().height()));
    // The page is added only when it is not already a subview here, so attaching again does not
    // reparent it.
    if (page->superview().get() != this) addSubview(page);
  }
  takePageReports();
  // A veil follows the page here; an early window whose cover held it lets go.
  VeltoEarlyWindow::pageMoved(tab);
  auto& live = liveRegistry();
  auto self = std::static_pointer_cast<VeltoWebView>(shared_from_this());
  // Membership is checked by locking each weak entry, so a view that attaches a second tab is
  // listed only once.
  bool known = std::any_of(live.begin(), live.end(), [&](const auto& w) { return w.lock() == self; });
  if (!known) live.push_back(self);
  // The host facade finds a tab's page view through the registry.
  VeltoTabRegistry::setView(self, tab);
  velto_saved_history::Tag(tab, transferKey(), profile_);
  velto_host::ReleaseHeldEvents(tab);
  adoptIntoWindow();
  // The view's frozen state, page colour, background colours and mute were possibly set before a
  // tab existed; they are replayed onto the new tab here.
  if (frozen_) tab->setFrozen(true);
  if (pageColor_) tab->setPageColor(*pageColor_);
  sendBackgroundColors(tab);
  if (muted_ && !tab->muted()) tab->setMuted(true);
  markTemporary();
  pushPeekModifier();
  // A page this view made for a web address is held until it paints, unless an early window
  // shows a picture of it meanwhile.
  bool pictured = VeltoEarlyWindow::holdsPage(tab);
  // Case: a tab the view created waits for its first paint as a cold page, unless an early window
  // already pictures it. A tab that was not created, but is being made for an address or is
  // loading, is held as not cold.
  bool created = firstPaint_.created;
  if (created) {
    firstPaint_.settled = false;
    if (!pictured) holdPageUntilPainted(true);
  } else if (!pictured && (life_.creatingURL || tab->loading())) {
    holdPageUntilPainted(false);
  }
  // `created` survives only while nothing pictured or held the page and nothing showed it: a
  // visible view or an active reveal clears it.
  firstPaint_.created = created && !pictured && !firstPaint_.held && !visible_ && !reveal_.active;
  userSightChanged();
  schedulePainting();
  queueNavigation();
}

void VeltoWebView::willMoveToWindow(const appkit::WindowRef& next) {
  auto current = window();
  // Reveals are dropped only when the view leaves a window while it shows a page or reveals one.
  if (current != next && current && (visible_ || reveal_.active)) dropNativeRevealsInWindow(current);
  if (current != next) leaveScreenAhead();
  // A null next window means the view is leaving the view tree, so its page is lent to a
  // successor.
  if (!next) lendPageToSuccessor();
}

void VeltoWebView::didMoveToWindow() {
  auto w = window();
  auto& center = foundation::NotificationCenter::defaultCenter();
  if (seenObserver_) center.removeObserver(seenObserver_);
  seenObserver_ = 0;
  if (w) {
    // The observer is rebuilt on every move, so only the current window's sight changes reach the
    // view. The weak capture keeps the observer from holding the view alive.
    seenObserver_ = center.addObserver(
        "VeltoWindowSeenDidChange", w.get(), [weak = std::weak_ptr<VeltoWebView>(velto_panes::SelfOf(*this))](const foundation::Notification&) {
          if (auto view = weak.lock()) view->userSightChanged();
        });
    userSightChanged();
  }
  // A view without a tab goes to `ensureTab` and skips reclaiming, adoption and painting.
  if (!tab_) return ensureTab();
  reclaimLentPage();
  if (w) adoptMovedPage();
  schedulePainting();
}

appkit::ViewRef VeltoWebView::hitTestAt(appkit::NSPoint p) {
  // `p` is in the superview's coordinates, which is why the frame is checked before the point is
  // converted to this view's own coordinates.
  if (isHidden() || !frame().contains(p)) return nullptr;
  appkit::NSPoint local = convertPointFromView(p, superview().get());
  auto lent = standIn_.page.lock();
  bool showsLent = lent && lent->superview().get() == this;
  auto subviews = this->subviews();
  // Subviews are walked in reverse because the last subview is frontmost.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    appkit::ViewRef hit = (*it)->hitTest(local);
    if (!hit) continue;
    if (showsLent && (hit == lent || hit->isDescendantOf(*lent))) continue;
    return hit;
  }
  // A point inside the frame that no subview takes lands on this view itself.
  return std::static_pointer_cast<appkit::NSView>(shared_from_this());
}

void VeltoWebView::closeBrowser() {
  if (!tab_) return;
  // During a hand-off the tab is parked for the successor and nothing below runs.
  if (parkForHandOff()) return;
  // Phase 3 makes `attachTab` refuse any tab until the close finishes.
  life_.phase = 3;
  ++life_.createEpoch;
  // A page lent to a successor stays while it is shown there; the successor closes it later.
  auto borrower = standIn_.lentTo.lock();
  // When the borrower keeps showing the lent page, that page is not removed and the tab is not
  // closed here.
  bool lent = borrower && borrower->closesLentTab(tab_);
  // End reason 4, the one for a detach.
  showHeldPage(4);
  dropReveal();
  leaveScreenAhead();
  dropDevTools();
  // The engine's choice of the next tab while this one closes isn't its own activation.
  if (auto holder = VeltoWindowController::holding(tab_)) holder->noteClosing(tab_);
  // `tab_` is cleared before teardown, so anything called during the close finds the view without
  // a tab.
  engine::TabRef tab = std::exchange(tab_, nullptr);
  if (auto page = tab->view(); page && !lent) page->removeFromSuperview();
  tab->setDelegate(nullptr);
  VeltoTabRegistry::setView(nullptr, tab);
  VeltoEarlyWindow::dropPage(tab);
  // Tagged again as it closes for good, so the engine saves its last history.
  if (!tab->closed()) velto_saved_history::Tag(tab, transferKey(), profile_);
  if (!tab->closed() && !lent) tab->close();
  life_.phase = 0;
  // The last report sent stays: a tab attached later is reported when it differs.
  sent_.navigationQueued = false;
  resetBlocked(false);
}

void VeltoWebView::emit(const std::string& event, Value payload) {
  // A queued navigation report goes out before any other event. A navigation event itself is not
  // preceded by a queued one, so the report is not sent twice.
  if (sent_.navigationQueued && event != "navigation") emitNavigation();
  if (event == "navigation" && tab_ && payload["url"].isString())
    VeltoEarlyWindow::pageEmitted(tab_, payload["url"].asString());
  // The delegate is held weakly, so without a live delegate the event is dropped.
  if (auto delegate = delegate_.lock()) delegate->webViewEvent(*this, event, payload);
}

std::optional<std::string> VeltoWebView::keptFromUnloadingBy() const {
  // Reasons are tried in order and the first match wins; for example, a visible view in
  // picture-in-picture answers "visible". No tab, a closed tab, an off-the-record profile or an
  // empty key all answer "tab", so such a view never unloads.
  if (!tab_ || tab_->closed() || (tab_->profile() && tab_->profile()->offTheRecord()) || transferKey().empty())
    return std::string("tab");
  if (visible_) return std::string("visible");
  if (standalone_ || temporary_ || (extensionHost_ && !extensionHost_->empty())) return std::string("ownWindow");
  if (life_.phase == 3 || life_.handingOff || life_.moving || life_.pendingURL || transferIsPreparing(transferKey()))
    return std::string("moving");
  if (standIn_.tab || !standIn_.lentTo.expired() || frameHold_.holding || frameHold_.awaiting || reveal_.active)
    return std::string("transition");
  if (reports_.capturing) return std::string("capture");
  if (reports_.inPictureInPicture) return std::string("pictureInPicture");
  if (devtoolsView() || tab_->devToolsView()) return std::string("devTools");
  return std::nullopt;
}

bool VeltoWebView::unloadKeepingHistory() {
  if (keptFromUnloadingBy()) return false;
  engine::TabRef tab = tab_;
  // The engine's news of the unload is the host's own doing.
  auto holder = VeltoWindowController::holding(tab);
  // The counter is raised around the detach and the unload, and lowered in either outcome. The
  // window controller can thereby count the engine's news during this time as the host's own
  // doing.
  if (holder) ++holder->hostChanges;
  detach();
  bool unloaded = tab->unloadKeepingHistory();
  if (unloaded) {
    // The engine kept the page's history: the next view for this key restores it.
    velto_saved_history::Forget(transferKey());
  } else {
    // When the unload fails, the tab is attached again, and it passes through `attachTab`'s window
    // check once more.
    attachTab(tab);
  }
  if (holder) --holder->hostChanges;
  return unloaded;
}

bool VeltoWebView::releasePageForOffscreen() {
  if (!tab_ || visible_ || warm_) return false;
  // The page leaves the view tree but `tab_` stays, and the answer is true even when the tab has
  // no page view.
  if (auto page = tab_->view()) page->removeFromSuperview();
  return true;
}

bool VeltoWebView::awaitsFirstDocument() const {
  return tab_ && tab_->loading() && tab_->committedInitial() && !tab_->initialDocumentAccessed();
}

bool VeltoWebView::reportsCommits() { return gReportsCommits; }

void VeltoWebView::setReportsCommits(bool on) {
  bool was = gReportsCommits;
  gReportsCommits = on;
  // Only a change from off to on re-sends reports; turning the switch off, or on again while
  // already on, sends nothing.
  if (!on || was) return;
  for (const auto& view : velto_web_view::LiveViews()) {
    if (!view->tab_) continue;
    // The last sent navigation is reset to null before each view with a tab sends its navigation
    // again.
    view->sent_.navigation = Value();
    view->emitNavigation();
  }
}

extern "C" void VeltoWebViewsSetFieldTiming(bool on) {
  const std::string json = on ? R"({"on":true})" : R"({"on":false})";
  // The empty frame id addresses each page as a whole.
  for (const auto& view : velto_web_view::LiveViews()) view->callFrame("", "fieldTiming", json);
}

int32_t VeltoWebView::browserIdOfTab(const std::string& appTabId) {
  for (const auto& view : velto_web_view::LiveViews())
    if (view->tab_ && view->transferKey_ == appTabId) return velto_host::BrowserId(view->tab_);
  return 0;
}

// Always an empty array, whatever the browser id.
Value VeltoWebView::devEventsForBrowser(int32_t) { return Value::array(); }

std::shared_ptr<VeltoWebView> VeltoWebView::devViewOf(const std::string& transferKey) {
  // Unlike `browserIdOfTab`, this does not require a current tab: any live view with the key
  // matches, the first in attach order.
  for (const auto& view : velto_web_view::LiveViews())
    if (view->transferKey_ == transferKey) return view;
  return nullptr;
}

std::optional<std::string> VeltoWebView::devPagePhaseOf(const std::string& transferKey) {
  auto view = devViewOf(transferKey);
  if (!view) return std::nullopt;
  switch (view->life_.phase) {
    case 1: return std::string("creating");
    case 2: return std::string("attached");
    case 3: return std::string("closing");
    // Phase 0, and any value outside 1 to 3, reads as waiting.
    default: return std::string("waiting");
  }
}

bool VeltoWebView::devClosePageOf(const std::string& transferKey) {
  auto view = devViewOf(transferKey);
  if (!view) return false;
  // The answer is true whenever a view was found, even if `closeBrowser` only parked the tab or
  // had none to close.
  view->closeBrowser();
  return true;
}

std::vector<std::shared_ptr<VeltoWebView>> velto_web_view::LiveViews() {
  std::vector<std::shared_ptr<VeltoWebView>> views;
  auto& live = liveRegistry();
  // Expired entries are pruned in place, and the strong references returned keep the views alive
  // while the caller iterates over them.
  live.erase(std::remove_if(live.begin(), live.end(), [](const auto& w) { return w.expired(); }), live.end());
  for (const auto& weak : live)
    if (auto view = weak.lock()) views.push_back(view);
  return views;
}

void VeltoWebView::noteNowPlaying(const std::string& frame, const Value& session, bool main) {
  // The tracker is made on the first media session, and the state is null when `noteFrame` selects
  // none.
  if (!nowPlaying_) nowPlaying_ = std::make_unique<VeltoNowPlaying>();
  auto selected = nowPlaying_->noteFrame(frame, session, main);
  emit("nowPlaying", Value::Object{{"state", selected ? *selected : Value()}});
}

void VeltoWebView::resetNowPlaying() {
  // Without a tracker, or when `reset` reports nothing was shown, the UI hears nothing.
  if (nowPlaying_ && nowPlaying_->reset()) emit("nowPlaying", Value::Object{{"state", Value()}});
}

Value VeltoWebView::systemPanelAvailability() { return velto_field_providers::SystemPanelAvailability(); }

std::optional<std::string> VeltoWebView::otpauthHandlerName() { return velto_field_providers::OtpauthHandlerName(); }
