// Between the engine's own files (tabs, windows, calls and the testing drive); not for callers.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/runtime/selector.h"

namespace engine {

// The record of the app's calls on tabs (only while the call record is on).
void noteTabCall(const ZozuvIzirTab& tab, const std::string& call);
// Picture in picture (engine_pip.cpp): a page call of the kind "media" is kept for tests; a
// closing tab's window closes with it.
void notePageMedia(const ZozuvIzirTab& tab, const std::string& kind, const std::string& json);
void forgetPictureInPicture(const ZozuvIzirTab& tab);
bool callRecordOn();
// The next discard is refused while a test asked for that.
bool takeDiscardRefusal();

// Whether a load the app asks of a tab commits by itself on a later turn, as the renderer would
// answer it: so while the engine runs the application, unless a test plays its pages' renderer.
bool rendererCommitsLoads();
void setRendererRuns(bool runs);
// A window made from a content rectangle gets no AppKit window while a test asked for that.
bool takeWithheldNSWindow();
// The next adoption answer a test set for the window, if any.
std::optional<int> takeAdoptionAnswer(const ZozuvIzirWindow& window);
std::optional<int> peekAdoptionAnswer(const ZozuvIzirWindow& window);
// A window made from a content rectangle gets the answer tests asked for new windows.
void noteNewWindow(const ZozuvIzirWindow& window);
// A window made from a content rectangle joins the running engine's windows.
void engineKeepsWindow(const EngineWindowRef& window);
// A window's strip closed: its groups go, and a watching app hears {"closed": true}.
void stripClosed(long stripId, const std::string& profilePath);
// Forgets tab tags, watched strips and groups (testing::reset).
void resetTabState();
// A tagged tab closed: the engine saves its history under the key in the profile's folder.
void saveTaggedHistory(const ZozuvIzirTab& tab);

// Sends a delegate callback of the tab when the delegate answers it.
template <typename Sig, typename... Args>
void tellTab(const ZozuvIzirTab& tab, runtime::Selector<Sig> selector, Args&&... args) {
  auto d = tab.delegate();
  if (d && d->responds(selector)) d->send(selector, std::forward<Args>(args)...);
}

template <typename Sig, typename... Args>
void tellWindow(const ZozuvIzirWindow& window, runtime::Selector<Sig> selector, Args&&... args) {
  auto d = window.delegate();
  if (d && d->responds(selector)) d->send(selector, std::forward<Args>(args)...);
}

// What a tab keeps for the testing drive: pending DevTools calls and evaluations, held page
// messages, presented frames.
struct PendingDevToolsCall {
  uint64_t id;
  std::string method;
  velto::Value params;
  ZozuvIzirTab::DevToolsCompletion completion;
};
struct HeldPageMessage {
  std::string kind;
  std::optional<std::string> json;
  std::optional<std::string> frame;
  bool main;
  std::optional<std::string> origin;
};
struct TabSide {
  std::deque<PendingDevToolsCall> devTools;
  bool holdDevTools = false;  // a test answers the site-data methods itself
  std::deque<std::function<void(std::optional<std::string>)>> evaluations;
  std::deque<HeldPageMessage> heldMessages;
  int frames = 0;
  int inputs = 0;  // input events the page took
};
TabSide& tabSide(const ZozuvIzirTab& tab);
void forgetTabSide(const ZozuvIzirTab& tab);
// The engine answers the pending call on a later turn when it is one of the site-data methods
// (engine_devtools.cpp) and the tab's calls aren't held by a test.
void answerDevToolsCallLater(const std::weak_ptr<ZozuvIzirTab>& tab, uint64_t id);
// Forgets the origin's cookies and local storage in the profile; answers whether it had any.
velto::Value clearOriginSiteData(const std::string& profilePath, bool offTheRecord, const std::string& origin);
// Every cookie and all local storage of the call's profile go (this engine keeps no times for
// them, so a time range clears all of it too).
void clearAllSiteData(const std::string& profilePath, bool offTheRecord);
inline constexpr size_t kHeldPageMessageLimit = testing::kHeldPageMessageLimit;

// The window's private steps for the engine and the drive.
struct WindowAccess {
  static void closeNow(ZozuvIzirWindow& window);
  static void registerWindow(const EngineWindowRef& window);
};

// The tab's private fields for the drive.
struct TabAccess {
  static TabRef self(ZozuvIzirTab& tab);
  // The engine closes a tab itself (its window closed): as close(), but not the app's call.
  static void close(ZozuvIzirTab& tab);
  static void commit(ZozuvIzirTab& tab, const std::string& url, const std::string& title, int32_t httpStatus,
                     bool replaceEntry);
  static void setLoading(ZozuvIzirTab& tab, bool loading);
  // The page finished loading: progress 1, told to the delegate, and no longer loading.
  static void finishLoading(ZozuvIzirTab& tab);
  static void setDiscarded(ZozuvIzirTab& tab, bool discarded, const std::string& reason);
  static void setAutofillPrompt(ZozuvIzirTab& tab, velto::Value prompt) { tab.autofillPrompt_ = std::move(prompt); }
  static void setProgress(ZozuvIzirTab& tab, double progress) { tab.progress_ = progress; }
  static void setFavicon(ZozuvIzirTab& tab, std::string url) { tab.favicon_ = std::move(url); }
  static void setThemeColor(ZozuvIzirTab& tab, std::optional<std::string> c) { tab.themeColor_ = std::move(c); }
  static void setAudible(ZozuvIzirTab& tab, bool audible) { tab.audible_ = audible; }
  static void setInitialDocumentAccessed(ZozuvIzirTab& tab) { tab.initialDocumentAccessed_ = true; }
  static void setPreferredSize(ZozuvIzirTab& tab, appkit::NSSize size) { tab.preferredSize_ = size; }
  static void setFullscreen(ZozuvIzirTab& tab, bool on) { tab.fullscreen_ = on; }
  static void setDevToolsView(ZozuvIzirTab& tab, std::shared_ptr<appkit::NSView> v) { tab.devToolsView_ = std::move(v); }
  static void setPopupFeatures(ZozuvIzirTab& tab, velto::Value f) { tab.popupFeatures_ = std::move(f); }
  static void setHistoryTitle(ZozuvIzirTab& tab, const std::string& title);
  static void clearPending(ZozuvIzirTab& tab) { tab.pendingURL_.clear(); }
  static void setSecurityInfo(ZozuvIzirTab& tab, velto::Value info) { tab.securityInfo_ = std::move(info); }
  static void setAsksBeforeLeaving(ZozuvIzirTab& tab, bool asks) { tab.asksBeforeLeaving_ = asks; }
  // The user answers the oldest open leave prompt; false when none is open.
  static bool answerLeavePrompt(ZozuvIzirTab& tab, bool leave);
  // The engine itself starts loading an address in a tab it made.
  static void startLoading(ZozuvIzirTab& tab, const std::string& url) {
    tab.pendingURL_ = url;
    setLoading(tab, true);
  }
};

}  // namespace engine
