// The testing drive: a test plays the renderer of a page and the engine side of a window, and
// the tab's and window's delegates hear of it as they would from the real engine.
#include <algorithm>
#include <memory>

#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"
#include "platform/engine/engine_private.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"
#include "platform/engine/tab_delegate.h"
#include "platform/engine/window_delegate.h"

namespace engine::testing {

namespace {

// Almost every drive call below returns silently unless this holds, so acting on a null or closed
// tab is a no-op.
bool open(const TabRef& tab) { return tab && !tab->closed(); }

}  // namespace

// ---- Windows

TabRef openTabFromPage(const EngineWindowRef& window, const TabRef& opener, const std::string& url,
                       const std::string& disposition) {
  // A page opened from a tab lands in the opener's window whenever the opener has one, even if a
  // different window is passed.
  EngineWindowRef target = opener && opener->window() ? opener->window() : window;
  if (!target || target->isClosed()) return nullptr;
  // The opener's profile wins. Without an opener, the target window's active profile is used.
  ProfileRef profile = opener ? opener->profile() : target->activeProfile();
  if (!profile || profile->destroyed()) return nullptr;
  TabRef tab = ZozuvIzirTab::make(profile);
  // Popups get fixed features of 500 by 600.
  if (disposition == "popup") TabAccess::setPopupFeatures(*tab, velto::Value::object({{"width", 500}, {"height", 600}}));
  // Every disposition except "background_tab" opens the tab in the foreground.
  bool foreground = disposition != "background_tab";
  // The default index is the end of the strip. With an opener, the tab goes right after it: with
  // tabs [A, B, C] and opener B, the index becomes 2, between B and C.
  long index = static_cast<long>(target->tabs().size());
  if (opener) {
    auto tabs = target->tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i] == opener) index = static_cast<long>(i) + 1;
    }
  }
  // Inserting before loading starts means the window delegate hears "insert" before the tab
  // reports any loading.
  target->insertTab(tab, index, foreground, opener, disposition);
  if (!url.empty()) TabAccess::startLoading(*tab, url);
  return tab;
}

void requestFullscreen(const TabRef& tab, bool on) {
  // Asking for the state the tab is already in does nothing and tells no one.
  if (!open(tab) || tab->inFullscreen() == on) return;
  TabAccess::setFullscreen(*tab, on);
  if (auto w = tab->window()) tellWindow(*w, winsel::didChangeFullscreen, w, tab, on);
}

void showPasswordPrompt(const TabRef& tab, const velto::Value& prompt) {
  if (!open(tab)) return;
  // Unlike the autofill prompt, the password prompt is not stored on the tab. It is only
  // forwarded.
  if (auto w = tab->window()) tellWindow(*w, winsel::passwordPrompt, w, prompt, tab);
}

void showAutofillPrompt(const TabRef& tab, const velto::Value& prompt) {
  if (!open(tab)) return;
  TabAccess::setAutofillPrompt(*tab, prompt);
  if (auto w = tab->window()) tellWindow(*w, winsel::autofillPrompt, w, prompt, tab);
}

void requestShow(const EngineWindowRef& window, bool active) {
  if (window && !window->isClosed()) tellWindow(*window, winsel::showRequestedActive, window, active);
}

void openDevTools(const TabRef& tab, bool open) {
  // Compares whether a devtools view exists with the request, so opening twice tells the window
  // only once.
  if (!tab || tab->closed() || (tab->devToolsView() != nullptr) == open) return;
  TabAccess::setDevToolsView(*tab, open ? appkit::NSView::make() : nullptr);
  if (auto w = tab->window()) tellWindow(*w, winsel::devToolsDidChange, w, tab, tab->devToolsView());
}

void tellCanTakeTabs(const EngineWindowRef& window) {
  if (window && !window->isClosed()) tellWindow(*window, winsel::windowCanTakeTabs, window);
}

// Returns one of "kept", "page", "consumed" or "unhandled", naming the stage that ended the key's
// path.
std::string deliverKey(const EngineWindowRef& window, const appkit::EventRef& event, bool pageHandles) {
  if (!window || !event) return "unhandled";
  auto d = window->delegate();
  if (d && d->responds(winsel::preHandleKeyEvent) && d->send(winsel::preHandleKeyEvent, window, event)) return "kept";
  if (pageHandles) return "page";
  // Re-reads the delegate, so a delegate replaced during preHandleKeyEvent is the one asked about
  // the unhandled key.
  d = window->delegate();
  if (d && d->responds(winsel::handleKeyEvent) && d->send(winsel::handleKeyEvent, window, event)) return "consumed";
  return "unhandled";
}

// Yields nullopt for a null window. It yields true when no delegate answers. Otherwise it yields
// the completion's value if the completion ran during send, and nullopt if the delegate deferred
// it.
std::optional<bool> confirmCloseWithDownloads(const EngineWindowRef& window, long downloads) {
  if (!window) return std::nullopt;
  auto d = window->delegate();
  if (!d || !d->responds(winsel::confirmCloseWithDownloads)) return true;  // nobody objects
  auto decided = std::make_shared<std::optional<bool>>();
  std::function<void(bool)> completion = [decided](bool close) {
    // Only the first answer counts; later calls are ignored.
    if (!*decided) *decided = close;
  };
  d->send(winsel::confirmCloseWithDownloads, window, downloads, completion);
  // The flag is shared, so a deferred completion can still run later without harm. The answer it
  // gives then never reaches this return.
  return *decided;
}

// ---- Pages

void commitNavigation(const TabRef& tab, const std::string& url, Commit commit) {
  if (!open(tab)) return;
  TabAccess::commit(*tab, url, commit.title, commit.httpStatus, commit.replaceEntry);
}

void setProgress(const TabRef& tab, double progress) {
  // The negated range test also rejects NaN. A progress of 1.5 is ignored, and so is any progress
  // while the tab is not loading.
  if (!open(tab) || !tab->loading() || !(progress >= 0 && progress <= 1)) return;
  TabAccess::setProgress(*tab, progress);
  tellTab(*tab, tabsel::tabDidChangeProgress, tab);
}

void finishLoad(const TabRef& tab) {
  if (!open(tab) || !tab->loading()) return;
  TabAccess::finishLoading(*tab);
}

void failLoad(const TabRef& tab, const std::string& url, int32_t code, const std::string& description) {
  if (!open(tab)) return;
  // The pending navigation is cleared first. The delegate then hears the failure while the tab
  // still reports loading, and only afterwards does loading become false.
  TabAccess::clearPending(*tab);
  tellTab(*tab, tabsel::didFailLoad, tab, url, code, description);
  TabAccess::setLoading(*tab, false);
}

void setTitle(const TabRef& tab, const std::string& title) {
  if (!open(tab) || tab->title() == title) return;
  TabAccess::setHistoryTitle(*tab, title);
  tellTab(*tab, tabsel::tabDidChangeTitle, tab);
}

void setFavicon(const TabRef& tab, const std::string& url) {
  if (!open(tab) || tab->favicon() == url) return;
  TabAccess::setFavicon(*tab, url);
  tellTab(*tab, tabsel::tabDidChangeFavicon, tab);
}

void setThemeColor(const TabRef& tab, std::optional<std::string> color) {
  // Two absent colors compare equal, so clearing a color that is already absent tells no one.
  if (!open(tab) || tab->themeColor() == color) return;
  TabAccess::setThemeColor(*tab, std::move(color));
  tellTab(*tab, tabsel::tabDidChangeThemeColor, tab);
}

void setAudible(const TabRef& tab, bool audible) {
  if (!open(tab) || tab->audible() == audible) return;
  TabAccess::setAudible(*tab, audible);
  tellTab(*tab, tabsel::tabDidChangeAudio, tab);
}

void setStatusText(const TabRef& tab, const std::string& text) {
  // The status text is forwarded only; nothing is kept on the tab.
  if (open(tab)) tellTab(*tab, tabsel::didChangeStatusText, tab, text);
}

void setPreferredSize(const TabRef& tab, appkit::NSSize size) {
  if (!open(tab)) return;
  TabAccess::setPreferredSize(*tab, size);
  tellTab(*tab, tabsel::preferredSizeDidChange, tab, size);
}

void gainFocus(const TabRef& tab) {
  if (open(tab)) tellTab(*tab, tabsel::tabDidGainFocus, tab);
}

void postPageMessage(const TabRef& tab, const std::string& kind, std::optional<std::string> json,
                     std::optional<std::string> frameId, bool mainFrame, std::optional<std::string> origin) {
  if (!open(tab)) return;
  auto d = tab->delegate();
  if (!d || !d->responds(tabsel::didReceivePageMessage)) {
    // Nobody hosts the page yet: the engine keeps the newest messages until the host asks.
    auto& held = tabSide(*tab).heldMessages;
    held.push_back(HeldPageMessage{kind, std::move(json), std::move(frameId), mainFrame, std::move(origin)});
    while (held.size() > kHeldPageMessageLimit) held.pop_front();
    return;
  }
  d->send(tabsel::didReceivePageMessage, tab, kind, json, frameId, mainFrame, origin);
}

void reportFindResults(const TabRef& tab, int32_t count, int32_t active, bool final) {
  if (open(tab)) tellTab(*tab, tabsel::didFindMatches, tab, count, active, final);
}

void rendererGone(const TabRef& tab, const std::string& reason, int32_t exitCode) {
  if (!open(tab)) return;
  TabAccess::clearPending(*tab);
  // Unlike failLoad, loading is already false when the delegate hears that the renderer is gone.
  TabAccess::setLoading(*tab, false);
  tellTab(*tab, tabsel::rendererGone, tab, reason, exitCode);
}

void discardTab(const TabRef& tab, const std::string& reason) {
  // No tellTab is made here; any notice of the discard comes from setDiscarded itself.
  if (open(tab)) TabAccess::setDiscarded(*tab, true, reason);
}

void requestActivation(const TabRef& tab, bool userGesture) {
  if (open(tab)) tellTab(*tab, tabsel::requestsActivation, tab, userGesture);
}

void setUnresponsive(const TabRef& tab, bool unresponsive) {
  if (!open(tab)) return;
  if (unresponsive) {
    tellTab(*tab, tabsel::tabBecameUnresponsive, tab);
  } else {
    tellTab(*tab, tabsel::tabBecameResponsive, tab);
  }
}

namespace {
bool settleDevToolsCall(const TabRef& tab, const std::string& method, std::optional<velto::Value> reply,
                        std::optional<std::string> error) {
  if (!tab) return false;
  auto& pending = tabSide(*tab).devTools;
  // Settles the first pending call whose method matches, in the order the calls are held. Calls
  // with the same method are answered one at a time.
  auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& c) { return c.method == method; });
  if (it == pending.end()) return false;
  // The completion is moved out and its entry erased before it runs. The completion may then add
  // or settle calls without invalidating the iterator.
  auto done = std::move(it->completion);
  pending.erase(it);
  done(std::move(reply), std::move(error));
  return true;
}
}  // namespace

bool answerDevToolsCall(const TabRef& tab, const std::string& method, const velto::Value& reply) {
  return settleDevToolsCall(tab, method, reply, std::nullopt);
}

bool failDevToolsCall(const TabRef& tab, const std::string& method, const std::string& error) {
  return settleDevToolsCall(tab, method, std::nullopt, error);
}

void holdDevToolsCalls(const TabRef& tab, bool hold) {
  // Only stores the flag.
  if (tab) tabSide(*tab).holdDevTools = hold;
}

std::vector<std::string> pendingDevToolsCalls(const TabRef& tab) {
  std::vector<std::string> list;
  if (!tab) return list;
  for (const auto& c : tabSide(*tab).devTools) list.push_back(c.method);
  return list;
}

bool answerEvaluation(const TabRef& tab, std::optional<std::string> result) {
  if (!tab) return false;
  auto& pending = tabSide(*tab).evaluations;
  if (pending.empty()) return false;
  // Evaluations are answered oldest first. The entry is removed before its completion runs, so the
  // completion may queue another evaluation.
  auto done = std::move(pending.front());
  pending.pop_front();
  done(std::move(result));
  return true;
}

void ackScroll(const TabRef& tab, const std::string& kind, bool consumed) {
  // The scroll observer is shared by all page views. Without one that responds, the ack is
  // dropped.
  auto observer = ZozuvIzirPageView::scrollObserver();
  if (!open(tab) || !tab->view() || !observer || !observer->responds(pagesel::ackedScroll)) return;
  observer->send(pagesel::ackedScroll, tab->view(), kind, consumed);
}

void overscroll(const TabRef& tab, bool allowsHorizontal) {
  auto observer = ZozuvIzirPageView::scrollObserver();
  if (!open(tab) || !tab->view() || !observer || !observer->responds(pagesel::overscrolledAllowingHorizontal)) return;
  observer->send(pagesel::overscrolledAllowingHorizontal, tab->view(), allowsHorizontal);
}

void presentFrame(const TabRef& tab) {
  if (!open(tab) || !tab->view()) return;
  appkit::ViewRef render = tab->view()->renderView();
  if (!render) return;
  // Builds the tree as root layer, then one host layer, then one content layer per frame. Missing
  // levels are created on first use.
  if (!render->layer()) render->setWantsLayer(true);
  auto root = render->layer();
  if (root->sublayers().empty()) root->addSublayer(std::make_shared<appkit::CALayer>());
  auto host = root->sublayers().front();
  // Each frame brings new content layers: their identities tell frames apart.
  for (const auto& old : host->sublayers()) old->removeFromSuperlayer();
  // The per-tab counter names frames "frame 1", "frame 2" and so on. framesPresented returns it.
  int frame = ++tabSide(*tab).frames;
  auto content = std::make_shared<appkit::CALayer>();
  content->name = "frame " + std::to_string(frame);
  host->addSublayer(content);
}

int framesPresented(const TabRef& tab) { return tab ? tabSide(*tab).frames : 0; }

void setAsksBeforeLeaving(const TabRef& tab, bool asks) {
  if (tab) TabAccess::setAsksBeforeLeaving(*tab, asks);
}

bool answerLeavePrompt(const TabRef& tab, bool leave) { return tab && TabAccess::answerLeavePrompt(*tab, leave); }

int pageInputs(const TabRef& tab) { return tab ? tabSide(*tab).inputs : 0; }

void setCertificateError(const TabRef& tab) {
  if (!open(tab)) return;
  // Keeps any existing security info and only overwrites its level. Without existing info, it
  // starts from an object holding just the tab's url.
  velto::Value info = tab->securityInfo().value_or(velto::Value::object({{"url", tab->url()}}));
  info.asObject().set("level", "certificateError");
  TabAccess::setSecurityInfo(*tab, std::move(info));
  tellTab(*tab, tabsel::tabDidChangeSecurity, tab);
}

}  // namespace engine::testing

namespace engine {

bool TabAccess::answerLeavePrompt(ZozuvIzirTab& tab, bool leave) {
  // Leave prompts are answered oldest first. It returns false when none is waiting, and the prompt
  // is removed before its answer runs.
  if (tab.leavePrompts_.empty()) return false;
  auto answer = std::move(tab.leavePrompts_.front());
  tab.leavePrompts_.erase(tab.leavePrompts_.begin());
  answer(leave);
  return true;
}

}  // namespace engine
