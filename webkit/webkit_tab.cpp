/*
 * A browser tab view that hosts one WebKit web view and relays commands and events between it and
 * a delegate. runtimeClass subclasses the view class, so resizing and layout refill the page and
 * moving into a window resumes sight watching, interface scale and waiting dialogs. begin chooses
 * the web view in order: one handed over under transferKey (taken from a live tab or a parked
 * one), then a popup view offered under adoptId, then a new view. attach then wires delegates,
 * observers and state onto the chosen view. close parks the view for a prepared transfer or closes
 * it through the hub, while relinquish and dropViewForDiscard hand the view out instead.
 */
#include "webkit/webkit_tab.h"
#include "webkit/webkit_display_capture.h"

#include <cmath>

#include "base/encoding.h"
#include "base/json.h"
#include "base/url.h"
#include "host/navigation_downloads.h"
#include "host/velto_host.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "webkit/webkit_held_popup.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_tab_history.h"
#include "webkit/webkit_web_view.h"

namespace {

// Valid only for objects made from this file's runtime class.
WebKitTab& tabOf(runtime::Object& self) { return static_cast<WebKitTab&>(self); }

WebKitTransfers& transfers() { return WebKitHub::shared().transfers; }

}  // namespace

runtime::Class& WebKitTab::runtimeClass() {
  // Registered once; a function-local static runs its initializer a single time.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WebKitTab", &appkit::NSView::runtimeClass());
    c.method(appkit::sel::isFlipped, [](runtime::Object&) { return true; });
    c.method(appkit::sel::setFrameSize, [](runtime::Object& self, appkit::NSSize size) {
      // Runs the parent class's implementation first, so the frame is already set when
      // fillWithPage reads the bounds.
      runtime::Method* up = appkit::NSView::runtimeClass().instanceMethod(appkit::sel::setFrameSize.name);
      static_cast<const runtime::AnyImplementation::Body<void(appkit::NSSize)>*>(up->body())->function(self, size);
      tabOf(self).fillWithPage();
    });
    c.method(appkit::sel::resizeSubviewsWithOldSize, [](runtime::Object& self, appkit::NSSize) { tabOf(self).fillWithPage(); });
    c.method(appkit::sel::layout, [](runtime::Object& self) { tabOf(self).fillWithPage(); });
    c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& self) {
      tabOf(self).watchSight();
      // The window is null when the view was removed from one, and then the scale is left alone.
      if (tabOf(self).window()) tabOf(self).followInterfaceScale();
      // Shows dialogs that were held while the tab had no window.
      tabOf(self).safety.dialogs->showNext();
    });
    return c;
  }();
  return cls;
}

WebKitTab::WebKitTab() : appkit::NSView(runtimeClass()) {
  // The hub's counter only falls, so WebKit tabs never meet the page engine's ids (1, 2, ...);
  // past the lowest 32-bit value it stays there rather than wrap into them.
  int32_t id = WebKitHub::shared().nextBrowserId();
  browserId = id < 0 ? id : INT32_MIN;
}

WebKitTab::~WebKitTab() = default;

// ---- properties

void WebKitTab::setVisible(bool value) {
  // Wakes a discarded page only when the tab turns from hidden to visible, not when it is shown
  // again.
  bool was = visible;
  visible = value;
  if (visible && !was) wakeDiscarded(std::nullopt);
  visibilityChanged(was);
}

void WebKitTab::setSelected(bool value) {
  selected = value;
  focusStep();
}

void WebKitTab::setPageBackgroundColor(std::optional<modules::Color> color) {
  pageBackgroundColor = color;
}

void WebKitTab::setPageColor(std::optional<std::string> color) {
  life.pageColor = color;
  applyPageColor(color);
}

void WebKitTab::setContentsBackgroundColor(std::optional<modules::Color> color) {
  life.contentsBackgroundColor = color;
  safety.backdrop.color = color;
  paintBackdrop();
}

void WebKitTab::setAutoPictureInPicture(bool allowed) {
  autoPictureInPicture = allowed;
  autoPictureInPictureInputsChanged();
}

void WebKitTab::setFrozen(bool frozen) {
  life.frozen = frozen;
  applyFrozen();
}

void WebKitTab::visibilityChanged(bool) {
  // Autofill is told before the tab hides.
  if (!visible) autofillHidden();
  setHidden(!visible);
  if (webView) webView->setHidden(!visible);
  paintBackdrop();
  if (visible) safety.dialogs->showNext();
  updateSight();
  focusStep();
}

void WebKitTab::focusStep() {
  // Focus is taken only on the change to both visible and selected; wasShown remembers the last
  // state so the tab does not refocus on repeated calls.
  bool shown = visible && selected;
  if (shown && !wasShown) takeFocusWhenShown(20);
  wasShown = shown;
}

// ---- start

void WebKitTab::startPage() {
  // Starting happens once; later calls do nothing.
  if (started) return;
  started = true;
  begin();
}

void WebKitTab::begin() {
  // A closed tab never makes or adopts a view.
  if (closed) return;
  WebKitTransfers& moves = transfers();
  if (transferKey) {
    const std::string& key = *transferKey;
    std::shared_ptr<WebKitWebView> taken;
    // For a prepared transfer, the view is taken from the tab that is live under the key, unless
    // that tab is this one.
    if (moves.ledger.isPrepared(key)) {
      auto live = moves.liveTab(key);
      if (live && live.get() != this) taken = live->relinquish();
    }
    // The key is claimed whether or not a view was taken.
    moves.ledger.claim(key);
    std::shared_ptr<WebKitWebView> parkedView;
    if (auto it = moves.parked.find(key); it != moves.parked.end()) {
      // A parked entry that is not a WebKitWebView is closed rather than attached.
      parkedView = std::dynamic_pointer_cast<WebKitWebView>(it->second);
      auto other = it->second;
      moves.parked.erase(it);
      if (!parkedView && other) WebKitHub::close(*other);
    }
    // From here on this tab is the live owner of the key.
    moves.setLive(key, self());
    if (taken) {
      // A taken view wins over a parked one; the parked view is closed so it does not linger.
      if (parkedView && parkedView != taken) WebKitHub::close(*parkedView);
      attach(taken);
      emitEverything();
      return;
    }
    if (parkedView) {
      attach(parkedView);
      emitEverything();
      return;
    }
  }
  if (adoptId) {
    // Only ids with the "webkit:" prefix name an offered popup view.
    if (adoptId->rfind("webkit:", 0) == 0) {
      auto offered = std::dynamic_pointer_cast<WebKitWebView>(moves.claimOffered(*adoptId));
      if (offered) {
        attach(offered);
        emitEverything();
        return;
      }
    }
    // erase returns the count removed, so this branch runs at most once for an id.
    if (moves.closedOffers.erase(*adoptId)) {
      // The popup this tab stood for closed itself before the tab started: an empty page.
      if (auto view = WebKitWebView::make(bounds(), WebKitHub::shared().configuration(profile))) attach(view);
      emit("ready");
      emit("windowClose");
      return;
    }
  }
  // Even when no view can be made, "ready" is still emitted.
  auto view = WebKitWebView::make(bounds(), WebKitHub::shared().configuration(profile));
  if (view) attach(view);
  emit("ready");
  // The initial URL is loaded only when it is non-empty, is not handled as a download, and was not
  // restored from saved history; the load waits for the blocker.
  if (initialURL && !initialURL->empty() && !skipsNavigationDownload(*initialURL) &&
      !restoreSavedHistory(*initialURL, view))
    loadWhenBlockerReady(*initialURL);
}

// ---- attaching and letting go

void WebKitTab::attach(const std::shared_ptr<WebKitWebView>& view) {
  // Attaching to a closed tab, or attaching no view, does nothing.
  if (closed || !view) return;
  // A different previous view is taken out of the view tree before it is replaced.
  if (webView && webView != view) webView->removeFromSuperview();
  webView = view;
  WebKitTabHistory::stamp(*view, profile);
  auto me = self();
  transfers().registerOwner(view, me);
  view->setNavigationDelegate(std::static_pointer_cast<webkit::WKNavigationDelegate>(me));
  view->setUIDelegate(std::static_pointer_cast<webkit::WKUIDelegate>(me));
  listen(view);
  view->setFrame(bounds());
  view->autoresizingMask = appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  addSubview(view);
  // The visibility is applied to both the tab and the new view.
  setHidden(!visible);
  view->setHidden(!visible);
  observe(view);
  prepareFirstPaint(view);
  pushFieldProvider();
  if (muted || pageMedia.soundBlocked) applyMute();
  checkSoundRule();
  reconcileCapture();
  updateSight();
  // A popup's first navigations waited for the tab that shows it: this one decides them now.
  for (auto& held : WebKitHeldPopup::take(*view))
    decidePolicyForNavigationAction(*view, held.action, std::move(held.decide));
}

// Work shared by relinquish and close: cancels dialogs and observers, drops permission requests,
// leaves the transfer and tells autofill the page is gone.
void WebKitTab::endPageWork() {
  safety.dialogs->cancelAll();
  sightObserver.reset();
  observations.clear();
  if (auto& drop = WebKitTabServices::dropPermissionRequests()) drop(browserId);
  if (transferKey) transfers().forgetLive(*this, *transferKey);
  autofillPageGone();
  endPageDialogs(false);
}

// Marks the tab closed and returns its view detached: delegates and callbacks are cleared and its
// transfer registration is removed, but the view itself is not closed. Unlike close, it does not
// call lifecycleEnded.
std::shared_ptr<WebKitWebView> WebKitTab::relinquish() {
  if (closed || !webView) return nullptr;
  closed = true;
  endPageWork();
  auto view = std::move(webView);
  webView.reset();
  view->onFocus = nullptr;
  view->onPressRefused = nullptr;
  transfers().unregister(*view);
  view->setNavigationDelegate({});
  view->setUIDelegate({});
  view->removeFromSuperview();
  return view;
}

void WebKitTab::close() {
  if (closed) return;
  // Lifecycle end is reported before the closed flag is set.
  lifecycleEnded();
  closed = true;
  endPageWork();
  if (!webView) return;
  auto view = std::move(webView);
  webView.reset();
  view->onFocus = nullptr;
  view->onPressRefused = nullptr;
  WebKitTransfers& moves = transfers();
  // For a prepared transfer the view is detached and parked for the receiving tab; if parking
  // fails, it falls through and is closed.
  if (transferKey && moves.ledger.isPrepared(*transferKey)) {
    moves.unregister(*view);
    view->setNavigationDelegate({});
    view->setUIDelegate({});
    view->removeFromSuperview();
    if (moves.park(view, *transferKey)) return;
  }
  WebKitHub::close(*view);
}

void WebKitTab::closePage() {
  // close must run on the main thread. From any other thread it is posted there, and the weak
  // pointer skips the call if the tab is already gone.
  if (dispatch::isMainThread()) {
    close();
    return;
  }
  std::weak_ptr<WebKitTab> weak = self();
  dispatch::Queue::main().async([weak] {
    if (auto tab = weak.lock()) tab->close();
  });
}

// Unlike close, discarding leaves the tab open with its dialogs and transfer untouched, so the tab
// can wake later with a new view.
std::shared_ptr<WebKitWebView> WebKitTab::dropViewForDiscard() {
  if (!webView) return nullptr;
  autofillPageGone();
  observations.clear();
  auto view = std::move(webView);
  webView.reset();
  view->onFocus = nullptr;
  view->onPressRefused = nullptr;
  return view;
}

// Compares by identity, not by URL or contents.
bool WebKitTab::ownsView(const webkit::WKWebView& view) const { return webView && webView.get() == &view; }

// ---- commands

void WebKitTab::loadURL(const std::string& url, bool) {
  // A discarded tab that wakes loads the URL itself, and the call ends here.
  if (wakeDiscarded(url)) return;
  if (!webView) return;
  auto parsed = velto::url::parse(url);
  // URLs that don't parse or have no scheme are ignored.
  if (!parsed || parsed->scheme.empty()) return;
  showingError = false;
  // A new load clears the error state and the previous trust check.
  safety.trustCheck.reset();
  // WebKitGTK grants a file page read access to what its own URL allows: its folder.
  webView->loadRequest({url});
}

void WebKitTab::goBack() {
  wakeDiscarded(std::nullopt);
  if (webView) webView->goBack();
}

void WebKitTab::goForward() {
  wakeDiscarded(std::nullopt);
  if (webView) webView->goForward();
}

void WebKitTab::goToHistoryOffset(int64_t offset) {
  wakeDiscarded(std::nullopt);
  // Offsets outside the int range are ignored rather than truncated.
  if (!webView || offset < INT32_MIN || offset > INT32_MAX) return;
  webView->goToBackForwardListItem(static_cast<int>(offset));
}

void WebKitTab::reload() {
  if (wakeDiscarded(std::nullopt)) return;
  // On an error page, reload loads the URL that failed again rather than the error page.
  if (showingError && errorURL) {
    loadURL(*errorURL, false);
    return;
  }
  if (webView) webView->reload();
}

void WebKitTab::reloadIgnoringCache() {
  if (wakeDiscarded(std::nullopt)) return;
  if (showingError && errorURL) {
    loadURL(*errorURL, false);
    return;
  }
  if (webView) webView->reloadFromOrigin();
}

void WebKitTab::stopLoading() {
  if (webView) webView->stopLoading();
}

void WebKitTab::focusPage() {
  auto window = this->window();
  if (webView && window) window->makeFirstResponder(webView);
}

bool WebKitTab::focusPageIfUnfocused() {
  auto window = this->window();
  if (!window) return false;
  auto responder = window->firstResponder();
  // Focuses the page only when nothing or the window itself is first responder, so focus held by
  // another control stays where it is.
  if (responder && responder.get() != static_cast<appkit::NSResponder*>(window.get())) return false;
  if (!webView) return false;
  window->makeFirstResponder(webView);
  return true;
}

void WebKitTab::runPageCommand(const std::string& command) {
  // Each command is checked separately; unknown commands do nothing.
  if (command == "systemPrint") print();
  if (command == "savePage") savePage();
  if (command == "viewSource") viewSource();
}

void WebKitTab::executeJavaScript(const std::string& script) {
  if (webView) webView->evaluateJavaScript(script, webkit::WKContentWorld::page(), nullptr);
}

void WebKitTab::navigationEntries(std::function<void(velto::Value::Array)> completion) {
  // The entries are ready at once, so the completion runs before this call returns.
  completion(navigationEntries());
}

velto::Value::Array WebKitTab::navigationEntries() {
  velto::Value::Array entries;
  if (!webView) return entries;
  webkit::WKBackForwardList list = webView->backForwardList();
  // Lists back items, then the current item (flagged current), then forward items.
  auto add = [&entries](const webkit::WKBackForwardListItem& item, bool current) {
    entries.push_back(velto::Value::Object{{"url", item.url}, {"title", item.title}, {"current", current}});
  };
  for (const auto& item : list.backList) add(item, false);
  if (list.currentItem) add(*list.currentItem, true);
  for (const auto& item : list.forwardList) add(item, false);
  return entries;
}

void WebKitTab::capturePicture(double, std::function<void(std::optional<velto::Value::Object>)> completion) {
  if (!webView) {
    completion(std::nullopt);
    return;
  }
  // The completion gets nothing when the snapshot or its PNG data fails; otherwise it gets the
  // size and a base64 PNG data URI.
  webView->takeSnapshot([completion](std::shared_ptr<appkit::CGImage> picture) {
    if (!picture) {
      completion(std::nullopt);
      return;
    }
    auto png = picture->pngData();
    if (!png) {
      completion(std::nullopt);
      return;
    }
    completion(velto::Value::Object{{"width", static_cast<int64_t>(picture->width())},
                                    {"height", static_cast<int64_t>(picture->height())},
                                    {"uri", "data:image/png;base64," + velto::encoding::base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png->data()), png->size()))}});
  });
}

void WebKitTab::pageCookies(const std::vector<std::string>& urls,
                            std::function<void(std::optional<velto::Value::Array>)> completion) {
  std::vector<std::string> kept;
  // URLs that don't parse are dropped before the hub is asked.
  for (const auto& url : urls)
    if (velto::url::parse(url)) kept.push_back(url);
  WebKitHub::shared().engineCookies(profile, kept, [completion](velto::Value::Array cookies) {
    completion(std::move(cookies));
  });
}

void WebKitTab::clearSiteData(std::function<void(std::optional<velto::Value>, std::optional<std::string>)> completion) {
  std::string site = host();
  // A page without a host reports that nothing was cleared and never reaches the hub.
  if (site.empty()) {
    completion(velto::Value(velto::Value::Object{{"cookies", false}, {"storage", false}}), std::nullopt);
    return;
  }
  WebKitHub::shared().clearSiteData(profile, site, [completion](velto::Value::Object result) {
    completion(velto::Value(std::move(result)), std::nullopt);
  });
}

void WebKitTab::resolveDisplayMedia(const std::string& requestId, const std::optional<std::string>& sourceId, bool) {
  WebKitDisplayCapture::answer(requestId, sourceId);
}

void WebKitTab::notificationAction(const std::string& notificationId, const std::string& action) {
  if (auto& act = WebKitTabServices::notificationAction()) act(notificationId, action);
}

// ---- events and helpers

void WebKitTab::emit(const std::string& event, velto::Value::Object payload) {
  if (auto target = delegate.lock()) target->webKitTab(*this, event, velto::Value(std::move(payload)));
}

// Turns text into a quoted JSON string literal for use in a script; if the output isn't a quoted
// literal, it uses "" instead.
std::string WebKitTab::jsString(const std::string& text) {
  std::string written = velto::JSONText(velto::Value(text));
  return written.size() >= 2 && written.front() == '"' ? written : std::string("\"\"");
}

// Scales each 0–1 channel to 0–255, rounding and clamping; for example (1, 0.5, 0) gives 255, 128
// (from 127.5) and 0, written as "#FF8000". Any non-finite channel gives nothing.
std::optional<std::string> WebKitTab::hex(const modules::Color& color) {
  double parts[3] = {color.red, color.green, color.blue};
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(parts[i])) return std::nullopt;
    bytes[i] = static_cast<int>(std::clamp(std::round(parts[i] * 255), 0.0, 255.0));
  }
  // Eight bytes hold the "#", six hex digits and the terminator.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
  return std::string(text);
}

// ---- slots for the site data and permissions

namespace WebKitTabServices {
// Each slot is a function-local static: one per process, empty until assigned, and each use in
// this file checks it first.
PermissionRequest& permissionRequest() {
  static PermissionRequest slot;
  return slot;
}
std::function<void(int32_t)>& dropPermissionRequests() {
  static std::function<void(int32_t)> slot;
  return slot;
}
std::function<void(WebKitTab&, const velto::Value&, const webkit::WKSecurityOrigin&)>& notificationMessage() {
  static std::function<void(WebKitTab&, const velto::Value&, const webkit::WKSecurityOrigin&)> slot;
  return slot;
}
std::function<void(WebKitTab&)>& sharePermission() {
  static std::function<void(WebKitTab&)> slot;
  return slot;
}
std::function<void(const std::string&, const std::string&)>& notificationAction() {
  static std::function<void(const std::string&, const std::string&)> slot;
  return slot;
}
std::function<void(const std::string&, const std::string&, std::function<void(bool)>)>& soundBlocked() {
  static std::function<void(const std::string&, const std::string&, std::function<void(bool)>)> slot;
  return slot;
}
}  // namespace WebKitTabServices
