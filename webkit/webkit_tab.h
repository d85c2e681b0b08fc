// The view that shows one WebKit page: the WebKit engine's page tab. Its host view makes it, sets
// its properties and starts it; from then on it owns at most one web view, fills itself with it,
// is its navigation and UI delegate, observes it, and tells its delegate what happens to the page
// as named page events. It takes a page over from another tab or from a parked or offered web
// view, or makes a new one. Files by concern: webkit_tab.cpp (the tab, its start, attach, close),
// webkit_tab_messages.cpp (page messages, observation, reports, zoom, scripts),
// webkit_tab_navigation.cpp (the navigation delegate), webkit_tab_media.cpp (media, muting,
// picture in picture, sight), webkit_tab_history_restore.cpp (history files), webkit_tab_life.cpp
// (discarding, waking, hung pages), webkit_tab_error_page.cpp, webkit_tab_find.cpp,
// webkit_tab_backdrop.cpp, webkit_tab_devtools.cpp (inspector, page source),
// webkit_tab_field_providers.cpp, webkit_tab_site.cpp, webkit_tab_site_messages.cpp (the page
// script's site messages), webkit_tab_security.cpp, webkit_tab_auth.cpp,
// webkit_tab_popups.cpp, webkit_tab_output.cpp and webkit_tab_dialogs.cpp (the site and security
// UI: certificates, sign-in, popups, printing and saving, script dialogs). The site data and
// permissions see it through its ids, profile, web view, sight, page events, sound rule and
// capture; its prompts, notifications and sound rules reach them through WebKitTabServices.
// Main thread, except `closePage`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "pages/page_tab.h"
#include "platform/appkit/view.h"
#include "platform/modules/color.h"
#include "platform/webkit/navigation.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/ui_delegate.h"
#include "webkit/webkit_internal_pages.h"
#include "webkit/webkit_page_backdrop.h"
#include "webkit/webkit_page_dialogs.h"

class VeltoConsentStamp;
class WebKitFinder;
struct WebKitMenuTarget;
class WebKitTab;
class WebKitWebView;
namespace appkit {
class NSAlert;
class NSMenu;
}

// Receives the tab's page events (the host view, which sends them to the UI).
class WebKitTabDelegate {
 public:
  virtual ~WebKitTabDelegate() = default;
  virtual void webKitTab(WebKitTab& tab, const std::string& event, const velto::Value& payload) = 0;
};

struct WebKitPageMedia {
  bool soundBlocked = false;
  std::optional<std::string> soundRuleOrigin;
  int64_t soundRuleGeneration = 0;
  bool webAudioCounted = false;
  bool fullscreen = false;
  bool fullscreenFrameKept = false;
  bool keptByWindowServer = false;
  bool playedForAutoPictureInPicture = false;
};

// A task scheduled on the main queue that can be called off before it runs.
struct WebKitPendingWork {
  std::shared_ptr<bool> cancelled;
  // Runs `task` on the main queue `seconds` from now unless cancelled first.
  static WebKitPendingWork after(double seconds, std::function<void()> task);
  void cancel() {
    if (cancelled) *cancelled = true;
    cancelled.reset();
  }
  explicit operator bool() const { return cancelled != nullptr; }
};

// What a discarded page keeps: its session state, URL and the web view's history stamp.
struct WebKitDiscardedPage {
  std::optional<std::string> state;
  std::string url;
  std::optional<int64_t> generation;
};

// What the tab's later life keeps: the wanted frozen state, the page colour and the contents
// background colour; a discarded page, whether the web process was asked to suspend and is
// reported hung, the recheck after the user chose to wait, and the pending history save.
struct WebKitTabLife {
  bool frozen = false;
  std::optional<std::string> pageColor;
  std::optional<modules::Color> contentsBackgroundColor;
  std::optional<WebKitDiscardedPage> discarded;
  bool suspended = false;
  bool unresponsive = false;
  WebKitPendingWork unresponsiveRecheck;
  WebKitPendingWork historySave;
};

// The page's safety record as far as the tab core keeps it.
struct WebKitTabSafety {
  std::string pageToken;
  std::string errorTitle;
  // The URL the main frame is navigating to.
  std::optional<std::string> target;
  // A Strict-Transport-Security header waiting for its commit: (host, header).
  std::optional<std::pair<std::string, std::string>> pendingTransportSecurity;
  std::optional<std::string> trustCheck;
  // ---- the security and site UI's (webkit_tab_security.cpp, webkit_tab_popups.cpp, webkit_page_dialogs.h)
  std::optional<WebKitInterstitial> interstitial;
  struct BlockedPopup {
    std::string url;
    std::string disposition;
    std::optional<std::string> item;  // the opener's current history item (its URL) when blocked
  };
  std::map<std::string, BlockedPopup> blockedPopups;
  int64_t lastPopup = 0;
  std::shared_ptr<WebKitPageDialogs> dialogs = std::make_shared<WebKitPageDialogs>();
  // The colour name the UI gave the tab, which the offline page takes.
  std::optional<std::string> pageColor;
  WebKitPageBackdrop backdrop;
};

// The loads the content rules blocked on the current page, and strict blocking's page.
struct WebKitBlockedCount {
  int64_t count = 0;
  std::string lastURL;
  int64_t generation = 0;
  bool emitQueued = false;
  bool exemptLoad = false;
  std::optional<std::string> strictURL;
  bool strictPageLoading = false;
};

// An internal page built in memory: its title and HTML.
struct WebKitErrorPage {
  std::string title;
  std::string html;
};

// A network error as the error page tells it: heading, summary (HTML), code and one more "Try".
struct NetError {
  std::string heading;
  std::string summary;
  std::string code;
  std::optional<std::string> suggestion;
};

enum class PictureInPictureAnswer { opened, nothingPlaying, failed };

class WebKitTab : public appkit::NSView,
                  public pages::PageTab,
                  public webkit::WKNavigationDelegate,
                  public webkit::WKUIDelegate {
 public:
  // "WebKitTab", below "NSView".
  static runtime::Class& runtimeClass();
  WebKitTab();
  ~WebKitTab() override;

  std::shared_ptr<WebKitTab> self() { return std::static_pointer_cast<WebKitTab>(shared_from_this()); }

  // ---- fields
  std::weak_ptr<WebKitTabDelegate> delegate;
  std::string profile;
  std::optional<std::string> initialURL;
  std::optional<std::string> adoptId;
  std::optional<std::string> transferKey;
  bool visible = true;
  bool selected = true;
  bool wasShown = true;
  bool autoPictureInPicture = false;
  std::vector<MenuItem> pageMenuItems;
  std::optional<modules::Color> pageBackgroundColor;
  int32_t browserId = 0;
  std::shared_ptr<WebKitWebView> webView;
  std::vector<std::shared_ptr<runtime::Observation>> observations;
  bool started = false;
  bool closed = false;
  bool navigationQueued = false;
  bool muted = false;
  WebKitPageMedia pageMedia;
  WebKitTabLife life;
  std::shared_ptr<void> sightObserver;
  std::shared_ptr<void> scaleObserver;  // "VeltoInterfaceScaleDidChange"
  std::optional<std::string> errorURL;
  double committedAt = 0;
  int respondedStatus = 0;
  int committedStatus = 0;
  bool showingError = false;
  WebKitTabSafety safety;
  WebKitBlockedCount blocked;
  // Made with the first find (webkit_tab_find.cpp).
  std::shared_ptr<WebKitFinder> finder;

  // ---- page messages: every "velto" message of the owned web view. Each kind's fields are
  // checked with their limits first (webkit_page_messages.h); what fails is dropped.
  virtual void pageMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                           const webkit::WKFrameInfo& frameInfo);

  // ---- PageTab
  appkit::ViewRef view() override { return std::static_pointer_cast<appkit::NSView>(shared_from_this()); }
  void setInitialURL(std::optional<std::string> url) override { initialURL = std::move(url); }
  void setProfile(std::string name) override { profile = std::move(name); }
  void setAdoptId(std::optional<std::string> id) override { adoptId = std::move(id); }
  void setTransferKey(std::optional<std::string> key) override { transferKey = std::move(key); }
  void setStandalone(bool) override {}
  void setTemporary(bool) override {}
  void setTemporarySource(std::optional<std::string>) override {}
  void setExtensionHost(std::optional<std::string>) override {}
  void setVisible(bool visible) override;
  void setSelected(bool selected) override;
  void setWarm(bool) override {}
  void setNeighbour(bool) override {}
  void setPageBackgroundColor(std::optional<modules::Color> color) override;
  void setPageColor(std::optional<std::string> color) override;
  void setContentsBackgroundColor(std::optional<modules::Color> color) override;
  void setShownURL(std::optional<std::string>) override {}
  void setAutoPictureInPicture(bool allowed) override;
  void setPageMenuItems(std::vector<MenuItem> items) override { pageMenuItems = std::move(items); }
  void setFrozen(bool frozen) override;
  std::optional<std::string> mediaCaptureSourceId() override { return std::nullopt; }
  void startPage() override;
  void closePage() override;
  void loadURL(const std::string& url, bool userInitiated) override;
  void goBack() override;
  void goForward() override;
  void goToHistoryOffset(int64_t offset) override;
  void reload() override;
  void reloadIgnoringCache() override;
  void stopLoading() override;
  void focusPage() override;
  bool focusPageIfUnfocused() override;
  void setMuted(bool muted) override;
  void zoomStep(int64_t step) override;
  void find(const std::string& text, bool forward, bool findNext) override;
  void stopFinding(bool keepSelection) override;
  void print() override;
  void runPageCommand(const std::string& command) override;
  void showDevTools(const std::optional<std::string>& panel) override;
  void executeJavaScript(const std::string& script) override;
  void evaluate(const std::string& script, std::function<void(std::optional<std::string>)> completion) override;
  void navigationEntries(std::function<void(velto::Value::Array)> completion) override;
  void capturePicture(double scale, std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void downloadFavicon(const std::string& url, std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void downloadImage(const std::string& url, int64_t maxPixels,
                     std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void mediaCommand(const std::string& action, double seconds) override;
  void requestPictureInPicture(double clickAt, int64_t control, std::function<void(bool)> completion) override;
  bool takeControlPress(double, int64_t) override { return true; }
  void exitPictureInPicture() override;
  double armElementPick() override { return 0; }
  bool takeElementPick(double) override { return false; }
  void securityInfo(std::function<void(velto::Value::Object)> completion) override;
  void pageCookies(const std::vector<std::string>& urls,
                   std::function<void(std::optional<velto::Value::Array>)> completion) override;
  void siteData(const velto::Value::Object&, std::function<void(std::optional<velto::Value::Object>)> completion) override {
    completion(std::nullopt);
  }
  void openBlockedPopup(const std::string& url, bool always) override;
  void clearSiteData(std::function<void(std::optional<velto::Value>, std::optional<std::string>)> completion) override;
  void resolvePasswordPrompt(const std::string& action, const std::optional<std::string>& username,
                             const std::optional<std::string>& password) override;
  void resolveAutofillPrompt(int64_t promptId, const std::string& action) override;
  bool answerAutofillPrompt(int64_t, const std::string&) override { return false; }
  std::optional<std::string> executeExtensionAction(const std::string&) override { return std::nullopt; }
  void resolveDisplayMedia(const std::string& requestId, const std::optional<std::string>& sourceId, bool audio) override;
  void notificationAction(const std::string& notificationId, const std::string& action) override;
  void resolveUnresponsive(bool terminate) override { resolveHang(terminate); }
  std::string discard(bool unload) override { return discardPage(unload); }
  std::vector<double> sleepIfHidden(double) override { return {-1}; }

  // ---- the tab's own operations
  void close();
  void attach(const std::shared_ptr<WebKitWebView>& view);
  // Gives the web view to the tab that takes the page over; this tab is closed by it.
  std::shared_ptr<WebKitWebView> relinquish();
  std::shared_ptr<WebKitWebView> dropViewForDiscard();
  velto::Value::Array navigationEntries();
  // Sends a page event to the delegate, if it is still there.
  virtual void emit(const std::string& event, velto::Value::Object payload = {});
  // A text as a JavaScript string literal (JSON's form); "\"\"" when it can't be written.
  static std::string jsString(const std::string& text);
  // "#RRGGBB" of the colour's sRGB components; none when one isn't a finite number.
  static std::optional<std::string> hex(const modules::Color& color);

  // ---- messages, observation and reports (webkit_tab_messages.cpp)
  void observe(const std::shared_ptr<WebKitWebView>& view);
  void queueNavigation();
  void emitNavigation();
  void emitEverything();
  void emitZoom(bool byUser);
  // The host of the page's URL in lower case; empty without one.
  std::string host() const;
  void runInWorld(const std::string& script, const std::optional<webkit::WKFrameInfo>& frame,
                  std::function<void(std::optional<velto::Value>)> completion);
  void noteTheme(const velto::Value& data);
  static constexpr double kZoomSteps[] = {0.25, 0.333, 0.5, 0.667, 0.75, 0.8, 0.9, 1.0, 1.1,
                                          1.25, 1.5,   1.75, 2.0, 2.5,   3.0, 4.0, 5.0};
  // The zoom a step leads to from `zoom` (1 or more in, below 0 out, 0 resets).
  static double steppedZoom(double zoom, int64_t step);
  static constexpr int kEvaluateTimeoutMs = 3000;

  // ---- media, muting, picture in picture and sight (webkit_tab_media.cpp)
  void setPictureInPicture(bool on, bool automatic, std::function<void(PictureInPictureAnswer)> completion);
  std::optional<webkit::WKFrameInfo> nowPlayingSubframe() const;
  void resetNowPlaying();
  void emitMediaAccess();
  bool playsForAutoPictureInPicture() const;
  void autoPictureInPictureInputsChanged();
  void updateSight();
  void watchSight();
  void noteStayedOnAppSwitch();
  // The media-command script: the action as a string literal and seconds read back exactly.
  static std::string mediaScript(const std::string& action, double seconds);
  static PictureInPictureAnswer pictureInPictureAnswer(const std::optional<velto::Value>& value);

  // ---- site and security (neighbours/webkit_tab_site.cpp)
  bool handlePageAction(const webkit::WKNavigationAction& action);
  std::optional<webkit::WKNavigationActionPolicy> linkPolicy(const webkit::WKNavigationAction& action,
                                                             const std::string& url);
  bool applyBlockerPolicy(const webkit::WKNavigationAction& action);
  void applySiteSettings(const webkit::WKNavigationAction& action, std::function<void()> then);
  void noteTransportSecurity(const webkit::WKNavigationResponse& response);
  void recordTransportSecurity();
  void resetBlocked();
  void loadWhenBlockerReady(const std::string& url);
  velto::Value::Object securityInfo();
  bool capturesDisplay() const;
  void applyMute();
  void checkSoundRule();
  // Ends the page's camera or microphone capture ("camera", "microphone") when it holds it for
  // the origin: the user has just blocked it there.
  virtual void stopCapture(const std::string& kind, const std::string& origin);
  // Stops the captures the attached page holds for origins the profile now blocks.
  void reconcileCapture();
  // The http or https origin of the page's URL.
  std::optional<std::string> pageOrigin() const;
  // "media" {playing: audible, muted: the user's mute or the site's sound rule}.
  void emitMedia();
  // WebKit's own word on whether the page is heard.
  bool audible() const;
  void audioChanged();
  void listen(const std::shared_ptr<WebKitWebView>& view);
  void takeFocusWhenShown(int tries);
  void fillWithPage();
  // Keeps the tab's bounds at its frame times the interface scale (one observer per tab).
  void followInterfaceScale();
  void interfaceScaleChanged();
  // ---- the page script's site messages (webkit_tab_site_messages.cpp)
  // "status": the hovered link's text (plain text data too), with "fromBottom" when known.
  void noteLinkStatus(const velto::Value& data, bool main);
  // "icons" of the main frame: "favicon" with the first URL and the first 32.
  void noteIcons(const velto::Value& data, bool main);
  // "selection", "loginField", "loginSubmit", "notification", "appBadge" and "linkDrop".
  void siteMessage(const std::string& kind, const velto::Value& data, const webkit::WKFrameInfo& frameInfo);
  void noteSelection(const velto::Value& data, bool main);
  void noteAppBadge(const velto::Value& data, const webkit::WKSecurityOrigin& origin);
  void noteLinkDrop(const velto::Value& data);
  // Points from the pointer (or the status message's own position, for the main frame) to the
  // tab's bottom; none when neither is known.
  std::optional<double> statusFromBottom(const velto::Value* data, bool main) const;
  bool pointerIsOverPage() const;
  static std::optional<velto::Value> selectionState(const velto::Value& data);
  void fieldProviderMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                            const webkit::WKFrameInfo& frameInfo);

  // ---- autofill and saved logins (webkit_tab_autofill.cpp)
  // "loginField" and "loginSubmit" of the main frame, with dictionary data, to the saved logins.
  void loginMessage(const std::string& kind, const velto::Value& data, const webkit::WKFrameInfo& frameInfo);
  // The tab is hidden: the suggestion panels serving it close.
  void autofillHidden();
  // The tab gives up, closes or discards its page: its login offer goes, and the panels close.
  void autofillPageGone();
  // ---- certificates, internal pages, authentication, HTTPS and strict blocking
  // (webkit_tab_security.cpp, webkit_tab_auth.cpp)
  // True when the failure is a certificate's and its interstitial is shown or being worked out.
  bool showCertificateInterstitial(webkit::WKWebView& view, const webkit::NSError& error, const std::string& url);
  void answerServerTrust(webkit::WKWebView& view, const webkit::WKServerTrustFailure& failure,
                         std::function<void(bool)> answer) override;
  void didReceiveAuthenticationChallenge(webkit::WKWebView& view, const webkit::WKAuthenticationChallenge& challenge,
                                         std::function<void(webkit::WKAuthenticationAnswer)> answer) override;
  // Whether an action came from the user's own gesture (a script's click() doesn't).
  static bool userInitiated(const webkit::WKNavigationAction& action);
  // Counts `name` for the UI's diagnostics ("webKit.counted" with the consent epoch).
  static void counted(const char* name);
  static bool sameAuthority(const webkit::URLProtectionSpace& space, const std::string& url);
  static std::string authority(const webkit::URLProtectionSpace& space);
  // Nothing when no test answered; an empty answer to cancel; or the credential.
  static std::optional<std::optional<webkit::URLCredential>> testAuthAnswer(const std::string& authority, bool insecure,
                                                                           bool proxy);
  bool promptsFor(const webkit::URLProtectionSpace& space);
  // Hosts a plain navigation is tried over HTTPS for first.
  static bool upgradesToHTTPS(const std::string& host, std::optional<int> port);
  void presentDialog(std::function<void()> cancel, WebKitPageDialogs::Show show);
  // ---- script dialogs (webkit_tab_dialogs.cpp)
  // "<host> says", or "This page says" for an origin without a host.
  static std::string sheetTitle(const std::string& origin);
  // Queues a script dialog under the page's suppression rules (the second one on offers it).
  void presentScriptDialog(std::shared_ptr<appkit::NSAlert> alert, std::function<void(long)> answered,
                           std::function<void()> cancelled);
  // Cancels every waiting or shown sheet; a new page also starts with no dialogs counted.
  void endPageDialogs(bool newPage);
  bool showsDialogs() const;
  void runJavaScriptAlertPanel(webkit::WKWebView& view, const std::string& message, const std::string& origin,
                               std::function<void()> done) override;
  void runJavaScriptConfirmPanel(webkit::WKWebView& view, const std::string& message, const std::string& origin,
                                 std::function<void(bool)> done) override;
  void runJavaScriptTextInputPanel(webkit::WKWebView& view, const std::string& prompt, const std::string& defaultText,
                                   const std::string& origin,
                                   std::function<void(std::optional<std::string>)> done) override;
  // A file input's open panel, filtered to the types it accepts; shown at once, not queued.
  void runOpenPanel(webkit::WKWebView& view, const webkit::WKOpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override;
  // ---- screen sharing (webkit_tab_site.cpp): held in WebKitDisplayCapture until the UI answers
  void requestDisplayCapturePermission(webkit::WKWebView& view, const std::string& origin,
                                       std::function<void(int)> decide) override;
  // ---- popups and blocked popups (webkit_tab_popups.cpp)
  void openBlocked(const std::string& id, bool always);
  // ---- printing and saving (webkit_tab_output.cpp)
  void savePage();
  enum class SaveFormat { webArchive, pageSource };
  // Page source for an ".html" or ".htm" name, else a web archive.
  static SaveFormat saveFormatFor(const std::string& name);
  void pageData(SaveFormat format, WebKitWebView& view, std::function<void(std::optional<std::string>)> done);
  // Writes the page's bytes through a hidden temporary file beside `destination`; counts the
  // outcome with the stamp taken when the user confirmed. False on failure (nothing left behind).
  static bool writeSavedPage(const std::optional<std::string>& data, const std::string& destination,
                             const std::string& source, const std::string& profile, const VeltoConsentStamp& stamp);

  // ---- field providers and verification codes (webkit_tab_field_providers.cpp)
  // The kit's kinds ("fieldProviderHello", "fieldFocus", "fieldProviderHint", "fieldProvider",
  // "verificationCode"); false for any other kind.
  bool fieldProviderKitMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                               const webkit::WKFrameInfo& frameInfo);
  void noteScriptFrame(const std::string& frame, const webkit::WKFrameInfo& frameInfo);
  // The main frame, or a frame of the top page's scheme, host and port.
  bool sameOriginAsTop(const webkit::WKFrameInfo& frameInfo) const;
  // The profile's settings to every frame that runs the page script ("false" to other origins).
  void pushFieldProvider();
  void pushFieldProvider(const webkit::WKFrameInfo& frameInfo);
  void emitPanelResult(const velto::Value& result, const std::string& via);
  void showSystemPanel(double generation, std::function<void(velto::Value)> done);
  bool showFieldProviderHint(const velto::Value& label, const velto::Value& side);
  void pushFieldProviderHint(const std::string& json);
  void setUpVerificationCode(const std::string& token, double generation, std::function<void(velto::Value)> done);

  // ---- the page context menu (webkit_context_menu.cpp)
  void getContextMenu(webkit::WKWebView& view, const std::shared_ptr<appkit::NSMenu>& proposed,
                      const webkit::WKContextMenuElementInfo& element,
                      std::function<void(std::shared_ptr<appkit::NSMenu>)> completion) override;
  WebKitMenuTarget menuTarget(const webkit::WKContextMenuElementInfo& element);
  // The menu itself in an ordinary instance; in a background or "contextMenu" test instance an
  // empty menu, after the log line or the dump (and the pick file's item, performed).
  std::shared_ptr<appkit::NSMenu> showOrDump(const std::shared_ptr<appkit::NSMenu>& menu, const WebKitMenuTarget& target);
  static velto::Value::Array describe(const appkit::NSMenu& menu);
  // The menu holding the first item of that title (depth first) and its index.
  static std::optional<std::pair<std::shared_ptr<appkit::NSMenu>, long>> find(const std::string& title,
                                                                             const std::shared_ptr<appkit::NSMenu>& menu);

  // ---- the inspector and the page source (webkit_tab_devtools.cpp)
  // "toggle" closes a shown inspector; anything else shows it.
  void showWebKitDevTools(const std::optional<std::string>& panel);
  void viewSource();
  void openSource(const std::string& text, const std::string& url);
  // The listing of a source text: numbered rows of escaped lines, a line-wrap switch.
  static std::string sourcePage(const std::string& text, const std::string& url);

  // ---- the backdrop (webkit_tab_backdrop.cpp): the UI's colour on the tab's layer while visible
  void prepareFirstPaint(const std::shared_ptr<WebKitWebView>& view);
  void paintBackdrop();

  // ---- tab history files (webkit_tab_history_restore.cpp)
  // With an initial URL: true when a saved history of the tab's keys is being looked for; the tab
  // then restores it, or loads the URL itself when there is none. False: load the URL.
  bool restoreSavedHistory(const std::string& url, const std::shared_ptr<WebKitWebView>& view);
  // Puts the state into the view once the content blocker is ready, or loads the URL instead.
  void restoreState(const std::string& state, const std::string& url, const std::shared_ptr<WebKitWebView>& view,
                    std::optional<int64_t> generation);
  // The tab closes: no hang recheck any more, and a pending history save is made now.
  void lifecycleEnded();

  // ---- discarding, waking, freezing and hung pages (webkit_tab_life.cpp)
  // "unsupported", "already", "refused" or "discarded".
  std::string discardPage(bool unload);
  // True when a discarded page was woken (loading `url`, else its own).
  bool wakeDiscarded(const std::optional<std::string>& url);
  void applyFrozen();
  void webProcessDidBecomeUnresponsive(webkit::WKWebView& view) override;
  void webProcessDidBecomeResponsive(webkit::WKWebView& view) override;
  void processTerminated();
  void resolveHang(bool terminate);
  // "fullscreen" {fullscreen} when the page enters (counted) or leaves full screen.
  void fullscreenStateChanged(webkit::WKWebView& view, int state) override;
  void noteNavigationDownload(const webkit::DownloadRef& download, webkit::WKWebView& view);
  bool skipsNavigationDownload(const std::string& url);

  // ---- navigation delegate (webkit_tab_navigation.cpp)
  void decidePolicyForNavigationAction(webkit::WKWebView& view, const webkit::WKNavigationAction& action,
                                       std::function<void(webkit::WKNavigationActionPolicy)> decide) override;
  void decidePolicyForNavigationResponse(webkit::WKWebView& view, const webkit::WKNavigationResponse& response,
                                         std::function<void(webkit::WKNavigationResponsePolicy)> decide) override;
  void didStartProvisionalNavigation(webkit::WKWebView& view) override;
  void didCommitNavigation(webkit::WKWebView& view) override;
  void didFinishNavigation(webkit::WKWebView& view) override;
  void didFailProvisionalNavigation(webkit::WKWebView& view, const webkit::NSError& error) override;
  void didFailNavigation(webkit::WKWebView& view, const webkit::NSError& error) override;
  void navigationDidBecomeDownload(webkit::WKWebView& view, const webkit::DownloadRef& download) override;
  void webContentProcessDidTerminate(webkit::WKWebView& view) override;
  // UI delegate: popups are offered for a tab to adopt; window.close() is "windowClose".
  std::shared_ptr<webkit::WKWebView> createWebView(webkit::WKWebView& opener,
                                                   const webkit::WKNavigationAction& action) override;
  void webViewDidClose(webkit::WKWebView& view) override;
  void requestPermission(webkit::WKWebView& view, webkit::WKPermissionKind kind, const std::string& origin,
                         std::function<void(bool grant)> decide) override;
  // A failure: reported as "loadError" and, before commit, shown as an internal page
  // (webkit_tab_error_page.cpp).
  void failed(const webkit::NSError& error, bool committed);
  void showErrorPage(webkit::WKWebView& view, const webkit::NSError& error, const std::string& url);
  // The offline page for the codes that mean no network, else the network-error page.
  static WebKitErrorPage errorPage(const std::string& url, const webkit::NSError& error,
                                   const std::optional<std::string>& pageColor, const std::string& token);
  static WebKitErrorPage offlinePage(const std::string& host, const std::optional<std::string>& pageColor,
                                     const std::string& token);
  static NetError netError(const webkit::NSError& error, const std::string& host, const std::string& url);
  // The offline page's colour variables for a colour name; empty for none or an unknown one.
  static std::string themeVariables(const std::optional<std::string>& color);
  // Stores the colour name and recolours a shown offline page.
  void applyPageColor(const std::optional<std::string>& color);
  // The schemes the tab navigates to itself.
  static bool isWebScheme(const std::string& scheme);

 private:
  void begin();
  void visibilityChanged(bool wasVisible);
  void focusStep();
  // What both giving the view away and closing end: observations, sight, pending requests.
  void endPageWork();
  bool ownsView(const webkit::WKWebView& view) const;
  void presentInterstitial(webkit::WKWebView& view, const std::string& url, const std::string& host,
                           const std::vector<std::string>& errors, const std::optional<security::SecTrust>& trust);
  void leaveInterstitial();
  void proceedThroughInterstitial();
  bool strictProceed(const webkit::WKNavigationAction& action, const std::string& url);
  void showStrictBlock(const std::string& url);
  std::optional<std::string> popupOrigin() const;
  std::shared_ptr<webkit::WKWebView> openPopup(webkit::WKWebView& opener, const webkit::WKNavigationAction& action,
                                               const std::string& disposition, bool gesture);
  void blockPopup(const webkit::WKNavigationAction& action, const std::string& disposition);
};

// What every WebKit tab shares of the page's gestures: whether selections show their popover
// (the web views' "setSelectionPopover") and when the last dropped link was opened.
struct WebKitPageGestures {
  static WebKitPageGestures& shared();
  static bool selectionPopover();
  double linkDropAt = 0;  // media-clock seconds
};

// What the tab needs of the WebKit site data and permissions, filled in by them when they are
// made: a permission prompt for the tab, dropping its pending prompts, a page notification, the
// notification permission shared with a committed page, and a site's sound rule. Empty slots
// refuse, drop and answer nothing.
namespace WebKitTabServices {
// kinds: "camera", "microphone", "location", "notifications".
using PermissionRequest = std::function<void(WebKitTab& tab, const std::vector<std::string>& kinds,
                                             const std::string& origin, std::function<void(bool)> decide)>;
PermissionRequest& permissionRequest();
std::function<void(int32_t browserId)>& dropPermissionRequests();
std::function<void(WebKitTab& tab, const velto::Value& data, const webkit::WKSecurityOrigin& origin)>& notificationMessage();
std::function<void(WebKitTab& tab)>& sharePermission();
std::function<void(const std::string& notificationId, const std::string& action)>& notificationAction();
std::function<void(const std::string& profile, const std::string& origin, std::function<void(bool)> done)>& soundBlocked();
}  // namespace WebKitTabServices
