// One engine tab: its page (address, title, history, loading, theme, favicon, security), the
// profile it belongs to, its page view, zoom, sound and life state (frozen, discarded, closed).
// The app's commands are kept as a record tests read (engine::testing::tabCalls); the page's own
// news comes from engine::testing, which plays the renderer. Delegate callbacks are optional and
// reached through the object runtime. Nothing is loaded or rendered: printing, find, DevTools and
// script run nowhere, and a DevTools call or an evaluation is answered only when a test does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/image.h"
#include "platform/engine/profile.h"
#include "platform/runtime/object.h"

namespace appkit {
class NSView;
class NSWindow;
}

namespace engine {

class ZozuvIzirPageView;
class ZozuvIzirWindow;
class ZozuvIzirTab;
using TabRef = std::shared_ptr<ZozuvIzirTab>;

// A hold on a tab's input (suppressInput): while any hold of a tab lives, the page takes no key,
// pointer or wheel event. Letting go of the last one lets input through again; a hold may
// outlive its tab.
class ZozuvIzirInputBlock {
 public:
  explicit ZozuvIzirInputBlock(std::weak_ptr<int> holds) : holds_(std::move(holds)) {}
  ~ZozuvIzirInputBlock();
  ZozuvIzirInputBlock(const ZozuvIzirInputBlock&) = delete;
  ZozuvIzirInputBlock& operator=(const ZozuvIzirInputBlock&) = delete;

 private:
  std::weak_ptr<int> holds_;
};
using InputBlockRef = std::shared_ptr<ZozuvIzirInputBlock>;

class ZozuvIzirTab : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // A new tab of the profile; its page view is made with it.
  static TabRef make(const ProfileRef& profile, std::string url = {});
  ZozuvIzirTab(ProfileRef profile, std::string url);
  ~ZozuvIzirTab() override;
  // The open tab with this id, or null.
  static TabRef withId(int32_t tabId);

  int32_t tabId() const { return tabId_; }
  const ProfileRef& profile() const { return profile_; }
  const std::string& url() const { return url_; }
  const std::string& title() const { return title_; }
  bool closed() const { return closed_; }
  bool discarded() const { return discarded_; }
  bool frozen() const { return frozen_; }
  double zoomFactor() const { return zoomFactor_; }
  int32_t committedDocumentCount() const { return committedDocuments_; }
  std::shared_ptr<ZozuvIzirPageView> view() const { return view_; }
  std::shared_ptr<ZozuvIzirWindow> window() const { return window_.lock(); }

  // Page state as the engine last reported it.
  bool loading() const { return loading_; }
  double progress() const { return progress_; }
  bool canGoBack() const { return historyIndex_ > 0; }
  bool canGoForward() const { return historyIndex_ + 1 < static_cast<long>(history_.size()); }
  // The history, oldest first: {"url", "title", "committed": true} per entry.
  velto::Value navigationEntries() const;
  long currentEntryIndex() const { return historyIndex_; }
  // "#rrggbb", or none when the page has no theme colour.
  const std::optional<std::string>& themeColor() const { return themeColor_; }
  // The favicon's URL or data URL; empty when none.
  const std::string& favicon() const { return favicon_; }
  // The engine's security dictionary, or none before the first commit.
  const std::optional<velto::Value>& securityInfo() const { return securityInfo_; }
  // The origin of the document last committed (originForURL of its address); empty before the
  // first commit and for documents without one (about:blank, file: and view-source: pages).
  const std::string& committedOrigin() const { return committedOrigin_; }
  int32_t committedHTTPStatus() const { return httpStatus_; }
  // Only the initial empty document has committed, and no script has touched it.
  bool committedInitial() const { return committedDocuments_ == 0; }
  bool initialDocumentAccessed() const { return initialDocumentAccessed_; }
  bool muted() const { return muted_; }
  bool audible() const { return audible_; }
  // The window features a popup was opened with ({"width", "height"...}); null otherwise.
  const velto::Value& popupFeatures() const { return popupFeatures_; }
  appkit::NSSize preferredSize() const { return preferredSize_; }
  // The view that shows the tab's developer tools, or null while they are closed.
  std::shared_ptr<appkit::NSView> devToolsView() const { return devToolsView_; }
  // The source id of a screen capture the page runs; none when it captures nothing.
  const std::optional<std::string>& mediaCaptureSourceId() const { return mediaCaptureSourceId_; }
  bool inFullscreen() const { return fullscreen_; }
  bool shownByHost() const { return shownByHost_; }
  // The page has a leave handler: leaving it runs its prompt first (engine::testing plays the
  // page that sets one and the user's answer). askBeforeLeaving calls the answer once: leave, or
  // stay; a tab without a handler, or one that closes, answers leave.
  bool asksBeforeLeaving() const { return asksBeforeLeaving_; }
  void askBeforeLeaving(std::function<void(bool leave)> answer);

  // Loads an address and commits it at once, with no delegate callbacks (a page that needs no
  // driving: parked tabs, set-up of tests).
  void loadURL(std::string url);
  // Starts loading an address: the tab is loading (tabDidChangeLoading) until the engine commits
  // the navigation or fails it (engine::testing plays both).
  void loadURL(const std::string& url, bool userInitiated);
  // The address a navigation is under way to; empty when none.
  const std::string& pendingURL() const { return pendingURL_; }
  // History moves commit on a later turn of the main queue, as the engine does.
  void goBack() { goToOffset(-1); }
  void goForward() { goToOffset(1); }
  void goToOffset(long offset);
  void reload();
  void reloadIgnoringCache();
  void stop();
  void focus();
  void find(const std::string& text, bool forward);
  void stopFinding();
  void setMuted(bool muted);
  // One zoom step in (+1) or out (−1) along the engine's levels; tells tabDidChangeZoom.
  void zoomStep(long step);
  void executeChromeCommand(int32_t command);
  // An empty frame id is the main frame.
  void executeJavaScript(const std::string& script, const std::string& frameId = {});
  // The completion runs on the main thread once the page answers (engine::testing::answerEvaluation).
  void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion);
  void grantUserActivationToFrame(const std::string& frameId);
  // A message to the page script of the whole page, or of one frame ("" for the page).
  void callPage(const std::string& kind, const std::string& json);
  void callFrame(const std::string& frameId, const std::string& kind, const std::string& json);
  // A call of the engine's developer-tools protocol. The completion runs once on the main
  // thread: with the reply and no error, or with no reply and the error text ("timeout" when
  // nothing answered within the time-out, "closed" for a closed tab).
  using DevToolsCompletion = std::function<void(std::optional<velto::Value> reply, std::optional<std::string> error)>;
  void devToolsCall(const std::string& method, const velto::Value& params, std::chrono::nanoseconds timeout,
                    DevToolsCompletion completion);
  // A still picture of the page at the scale; the completion runs on the main queue, with no
  // picture for a closed or discarded tab. The picture is the page's size times the scale.
  void copyPicture(double scale, std::function<void(std::optional<appkit::NSSize>)> completion);
  // The same picture as a bitmap: the page (drawn on white, as the stand-in has no page
  // content) in pixels of its size times the scale, rounded up; none as above.
  void copyPicture(double scale, std::function<void(appkit::CGImageRef)> completion);
  void showDevTools();
  void showDevToolsPanel(const std::string& panel);
  void openBlockedPopup(const std::string& url, bool always);
  // Page messages the engine held for a page without a host are delivered now.
  void deliverHeldPageMessages();
  void noteShownByHost(bool shown);
  void noteInShownSlot();
  // Refuses input to the page for as long as the returned hold lives.
  InputBlockRef suppressInput();
  bool inputSuppressed() const { return inputHolds_ && *inputHolds_ > 0; }
  void exitFullscreen();
  void exitExclusiveAccess();

  void setTitle(std::string title) { title_ = std::move(title); }
  void setZoomFactor(double factor);
  void setFrozen(bool frozen);
  // Discards the page (tabDidChangeDiscarded): YES when the tab is discarded now; NO for a
  // closed or already discarded tab, or when the engine refuses (engine::testing).
  bool discard();
  // Why the engine discarded the page ("explicit" when the app asked); empty while not discarded.
  const std::string& discardReason() const { return discardReason_; }
  // The app's answer to a page that stopped answering: wait, or end its renderer (rendererGone).
  void resolveUnresponsive(bool terminate);
  // Lets a hidden page sleep after `seconds`; the engine's numbers: {1, seconds} when it will
  // sleep, {0} when it is shown, captures or plays.
  std::vector<double> sleepIfHiddenFor(double seconds);
  // Unloads the page for good, its history saved under its restore tag: YES when it was unloaded.
  bool unloadKeepingHistory();
  // A temporary tab and the tab it was made from (kept weakly).
  bool temporary() const { return temporary_; }
  void setTemporary(bool temporary);
  TabRef temporarySource() const { return temporarySource_.lock(); }
  void setTemporarySource(const TabRef& source);
  // The autofill prompt the tab shows ({"id"...}), or null. Resolving the prompt with its id
  // takes it away; another id changes nothing.
  const velto::Value& autofillPrompt() const { return autofillPrompt_; }
  void resolveAutofillPrompt(long promptId, const std::string& action);
  // The app's answer to the password prompt ("save", "never"...), with the user name and
  // password it confirmed. The password is handed to the engine's login store and never
  // recorded.
  void resolvePasswordPrompt(const std::string& answer, const std::optional<std::string>& username,
                             const std::optional<std::string>& password);
  bool passwordPromptAnswered() const { return passwordPromptAnswered_; }
  // Runs an extension's action on the page; the stand-in runs no extensions and answers none.
  std::optional<std::string> executeExtensionAction(const std::string& action);
  // Closes the tab (tabWillClose, then out of its window); closeNow does the same without
  // letting the page's unload handlers run first.
  void close();
  void closeNow();
  // The colours the app gives the page: "#rrggbbaa" text (page colour: the app's own text),
  // empty for none.
  std::string pageColor, pageBackgroundColor, contentsBackgroundColor;
  void setPageColor(const std::string& color);
  void setPageBackgroundColor(const std::string& color);
  void setContentsBackgroundColor(const std::string& color);

  // The frames of the page that still exist, by the id the page script reports for each.
  bool hasLiveFrame(const std::string& frameId) const { return liveFrames_.count(frameId) > 0; }
  void setFrameLive(const std::string& frameId, bool live) {
    if (live) {
      liveFrames_.insert(frameId);
    } else {
      liveFrames_.erase(frameId);
    }
  }

  // Page features the app drives: screen capture, autofill suggestions, device and cast
  // choosers, extension actions and side panels.
  bool capturing = false;
  bool stopCapture();
  bool showAutofillSuggestions(bool passwords);
  bool devShowBluetoothChooser(bool unauthorized);
  // Shares this tab instead of the one `capturingTab` shares now.
  bool shareThisTabInsteadFor(const TabRef& capturingTab);
  bool showCastDialog();
  // extension id → {"enabled", "title", "badge"...} for the extensions that act on this page.
  velto::Value actionStatesForExtensions(const std::vector<std::string>& extensionIds) const;
  std::optional<std::string> sidePanelURLForExtension(const std::string& extensionId) const;
  // The last page request of the app, for tests ("autofill:passwords", "cast"...).
  std::vector<std::string> pageRequests;

  // Picture in picture (engine_pip.cpp): the engine opens a floating window of its own for the
  // page's video and tells the delegate (tab:didChangePictureInPicture:); leaving closes it. An
  // enter request answers once, with the route it took ("element": the page's playing video) and
  // whether a window opened; a page that plays nothing opens none.
  void enterPictureInPictureForClickAt(double pressAt, std::function<void(std::string route, bool opened)> completion);
  void exitPictureInPicture();
  // The window the engine shows the tab's video in, or null.
  std::shared_ptr<appkit::NSWindow> pictureInPictureWindow() const;
  // A line of the app's picture-in-picture trace, which the engine takes for its own diagnostics
  // (the stand-in has none and keeps nothing).
  void tracePictureInPicture(const std::string& text, bool withInputs);
  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

  // The origin of an address ("https://example.com", with a non-default port kept); empty when
  // the address has none.
  static std::string originForURL(const std::string& url);

  // The serialized navigation state the engine saves and restores a tab from (JSON text of the
  // entries and the current index); a tab made from it shows the current entry.
  std::string navigationState() const;
  static TabRef makeRestored(const ProfileRef& profile, const std::string& state);

 private:
  friend class ZozuvIzirWindow;
  friend struct TabAccess;
  void recommitLater(const char* call);
  struct Entry {
    std::string url;
    std::string title;
  };
  int32_t tabId_;
  ProfileRef profile_;
  std::string url_;
  std::string title_;
  bool closed_ = false;
  bool discarded_ = false;
  bool frozen_ = false;
  double zoomFactor_ = 1;
  int32_t committedDocuments_ = 0;
  std::shared_ptr<ZozuvIzirPageView> view_;
  std::weak_ptr<ZozuvIzirWindow> window_;
  std::set<std::string> liveFrames_;
  runtime::WeakId delegate_;

  bool loading_ = false;
  double progress_ = 0;
  std::string pendingURL_;
  std::vector<Entry> history_;
  long historyIndex_ = -1;
  std::optional<std::string> themeColor_;
  std::string favicon_;
  std::optional<velto::Value> securityInfo_;
  std::string committedOrigin_;
  std::shared_ptr<int> inputHolds_;  // how many input holds live
  int32_t httpStatus_ = 0;
  bool initialDocumentAccessed_ = false;
  bool muted_ = false;
  bool audible_ = false;
  velto::Value popupFeatures_;
  appkit::NSSize preferredSize_{0, 0};
  std::shared_ptr<appkit::NSView> devToolsView_;
  std::optional<std::string> mediaCaptureSourceId_;
  bool fullscreen_ = false;
  bool shownByHost_ = false;
  bool asksBeforeLeaving_ = false;
  std::vector<std::function<void(bool)>> leavePrompts_;
  std::string discardReason_;
  bool temporary_ = false;
  std::weak_ptr<ZozuvIzirTab> temporarySource_;
  velto::Value autofillPrompt_;
  bool passwordPromptAnswered_ = false;
};

}  // namespace engine
