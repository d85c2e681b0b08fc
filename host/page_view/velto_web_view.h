// The native view that hosts one tab of the main page engine inside the UI's view tree: it owns
// the engine tab once it has one, places the tab's page view inside itself, is the tab's
// delegate, answers the page-tab interface for it and sends every page event to its delegate,
// a pending navigation report always first. Built here: the core state and properties, the event
// path, the class-wide switches and test hooks, the context menus, the element pick, navigation,
// page commands, page metrics and page focus, the tab-switch presses, and the field providers'
// calls for the UI; and the tab lifecycle: the start, adoption, transfers by key, saved history,
// the hand-off across a UI reload, lent pages, opened tabs, tab events, painting passes, first-
// paint and frame holds, reveals ahead of a tab switch with the input held back meanwhile, page
// layout and the engine's shown state, and the window consent: tabs go into the engine window of
// the view's window controller when that window takes them, and a closing window keeps the tabs
// in transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "host/consent_stamp.h"
#include "host/page_view/now_playing.h"
#include "host/page_view/page_reports.h"
#include "pages/page_tab.h"
#include "platform/appkit/view.h"
#include "platform/engine/tab.h"

class VeltoWebView;
class VeltoWindowController;

class VeltoWebViewDelegate {
 public:
  virtual ~VeltoWebViewDelegate() = default;
  virtual void webViewEvent(VeltoWebView& view, const std::string& event, const velto::Value& payload) = 0;
};

struct VeltoTabLifecycle {
  int32_t phase = 0;  // 0 waiting, 1 creating, 2 attached, 3 closing
  uint64_t createEpoch = 0;
  bool handingOff = false;
  // A load asked for before the view had a tab, loaded once one is attached.
  std::optional<std::string> pendingURL;
  bool pendingUserInitiated = false;
  // The address a new tab is being made with (the UI echoes it as a load), and when (media time).
  std::optional<std::string> creatingURL;
  double creatingAt = 0;
  // The address a transferred tab arrived with (the UI echoes it as a load).
  std::optional<std::string> transferredURL;
  // The tab this view was to adopt is gone: the UI was told "windowClose" and no tab is made.
  bool offerClosed = false;
  // The UI was told once that the launch tab for this view's key was closed.
  bool launchCloseSent = false;
  // The next detach leaves the page view in place: a successor in the same window takes it.
  bool keepsPageOnDetach = false;
  // The view moves its tab into its own window: the engine's "removed from window" is expected.
  bool moving = false;
  // When the window first answered "not now" to the tab this view waits for (media time; below 0
  // while it doesn't wait), and how often the view asked again since.
  double notNowSince = -1;
  int notNowTries = 0;
};

// The page another view lent this one until its own page draws (the borrowing side: page, tab,
// lender, closes, leaving, opacity, generation), or the view this one lent its page to (lentTo).
struct VeltoStandIn {
  std::weak_ptr<appkit::NSView> page;
  engine::TabRef tab;  // the lender's tab, kept alive while its page is lent
  std::weak_ptr<VeltoWebView> lender;
  bool closes = false;   // the lender closed its tab meanwhile: it closes when the loan ends
  bool leaving = false;  // the lent page is at opacity 0, about to go
  double opacity = 1;
  uint64_t generation = 0;
  std::weak_ptr<VeltoWebView> lentTo;
};

// The page reports a view kept about its tab, left on the tab when the view let it go.
struct VeltoStashedPageReports {
  std::string url;
  VeltoPageReports reports;
};

// A page shown ahead of a tab switch: the pane of the shown page lowered below this view's pane.
struct VeltoReveal {
  bool active = false;
  uint64_t generation = 0;
  std::weak_ptr<appkit::NSView> loweredPane;
  double loweredPaneZ = 0;
  std::weak_ptr<appkit::NSView> frontedPage;  // an offered tab's page in front of this view's
  uint64_t frontGeneration = 0;
  bool native = false;    // made by a press on a tab item
  bool onScreen = false;  // the page is on screen ahead of the switch
  bool painted = false;   // seen fully opaque
  int64_t press = 0;
  std::weak_ptr<appkit::NSWindow> onScreenIn;
};

// A new page held at opacity 0 until it has painted.
struct VeltoFirstPaint {
  bool created = false;  // the view made its tab for a web address and hasn't shown it yet
  bool held = false;
  bool settled = false;  // a hold ended; none starts again until a created tab is attached
  bool coldTab = false;  // counted in the process-wide figures
  bool scripted = false;  // the main frame's script said hello since the last commit
  double heldAt = 0;      // media seconds
  std::string heldEpoch;
  double opacity = 1;
  uint64_t generation = 0;
};

// The identities of the render widget's second-level layers and their contents: a new compositor
// frame changes them.
using VeltoFrameMark = std::vector<std::shared_ptr<const void>>;

// A view waiting for its page's first new frame (awaiting), or keeping its page up for one that
// waits (holding).
struct VeltoFrameHold {
  bool awaiting = false;
  uint64_t generation = 0;
  VeltoFrameMark mark;
  std::weak_ptr<appkit::NSView> pane;
  double paneZ = 0;
  bool holding = false;
  std::weak_ptr<VeltoWebView> holdingFor;
  uint64_t holdGeneration = 0;
  std::weak_ptr<VeltoWebView> tookOverFrom;
  double tookOverAt = -1e9;
};

// The short while a page that stopped being visible keeps painting.
struct VeltoLeave {
  bool active = false;
  uint64_t generation = 0;
};

// A focus request made while a page of the window was on screen ahead of a switch.
struct VeltoFocusAsk {
  bool asked = false;
  bool onlyIfUnfocused = false;
  std::weak_ptr<engine::ZozuvIzirTab> tab;
};

struct VeltoSentReports {
  bool navigationQueued = false;
  velto::Value navigation;  // the navigation report last sent; null when none
  std::string favicon;      // the favicon address last sent
  uint64_t blockedGeneration = 0;
  bool blockedEmitQueued = false;
  double progressAt = -1;  // media seconds of the last "progress"; before any
  double progress = -1;    // the last progress sent; none yet
  bool progressQueued = false;
};

// The documents the current tab committed, for the commit fields of the navigation report.
struct VeltoCommits {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  bool following = false;
  std::optional<std::string> url;  // the last address confirmed as committed
  double at = 0;                   // ms since 1970 of the last change of the document count
  int32_t httpStatus = 0;
  int32_t documents = 0;
};

// What this view asked its tab to load.
struct VeltoRequests {
  bool loadedOnce = false;
  std::optional<std::string> requestedURL;
};

// Where keyboard focus was inside the view when it last stored it.
struct VeltoPageFocusState {
  enum class Place : int { none = 0, page = 1, devTools = 2, elsewhere = 3 };
  Place page = Place::none;
  std::weak_ptr<appkit::NSView> devTools;
  std::weak_ptr<appkit::NSView> elsewhere;
  bool onActivate = false;
  bool keepsOutgoing = false;
  double activatedAt = 0;
  std::weak_ptr<appkit::NSWindow> activatedIn;
  VeltoFocusAsk askedAheadOfSwitch;
};

struct VeltoElementPick {
  std::weak_ptr<engine::ZozuvIzirTab> tab;
  int32_t documents = 0;
  double armed = 0;
  bool input = false;
  appkit::NSPoint menuPoint{0, 0};
  double menuAt = -1.0;
  std::weak_ptr<engine::ZozuvIzirTab> menuTab;
};

class VeltoWebView : public appkit::NSView, public pages::PageTab {
 public:
  static runtime::Class& runtimeClass();
  // A view without a tab, visible and selected, for the personal profile.
  static std::shared_ptr<VeltoWebView> make(appkit::NSRect frame = appkit::NSRect::make(0, 0, 0, 0));
  explicit VeltoWebView(runtime::Class& cls = runtimeClass());
  ~VeltoWebView() override;

  // Takes the engine tab: the view becomes its delegate, holds its page view at its bounds, joins
  // the live views and is registered as the tab's view (VeltoTabRegistry) until the tab leaves.
  void attachTab(const engine::TabRef& tab);
  // Makes sure a view in a window hosts a tab: it adopts a tab parked or transferred under its
  // transfer key, or a link or offered tab under its adopt id; else it makes a new tab in its
  // profile (when the engine runs and has loaded that profile) and loads the initial address.
  void ensureTab();
  engine::TabRef tab() const { return tab_; }
  int32_t phase() const { return life_.phase; }
  // A tab handed to this view under its transfer key: parked, or still shown by another live view
  // (which lets it go). 0 nothing taken, 1 taken (or the view was told its launch tab closed).
  int takeTransferredTab();
  // The link tab of a "link:<index>" mark, moved under this view's key and taken.
  bool takeLinkTab(const std::string& mark);
  // Lets the tab go without closing it (it lives on in another view or the parking).
  void detach();
  // Window consent (velto_web_view_window_consent.cpp). The controller of the view's window (null
  // for a window that is no app window); whether that window takes the tab now (0 refused, 1 yes,
  // 2 not now; 1 for a standalone view and a window without an engine window); whether the tab
  // must wait because the window refuses or defers (a refusal tells the UI "transferRefused"
  // and the view waits for the window; "not now" asks again later, for at most kNotNowLimit);
  // moving the tab into the view's engine window, also when a view with a tab arrives in a window.
  static constexpr double kNotNowLimit = 30;
  std::shared_ptr<VeltoWindowController> controller() const;
  int windowTakes(const engine::TabRef& tab) const;
  bool holdTransferOf(const engine::TabRef& tab);
  int adoptIntoWindow();
  void adoptMovedPage();
  void waitForWindow();
  // The tab is open and of this view's profile.
  bool canTake(const engine::TabRef& tab) const;
  // Closes the tab, or during a hand-off (a UI reload) parks it under the transfer key for the
  // successor view; the phase goes back to waiting.
  void closeBrowser();
  // The UI is about to reload: every live view with a live tab and a transfer key hands its tab
  // off, parked for 30 seconds under the key when the view goes (on the notification
  // "RCTBridgeWillReloadNotification").
  static void handOffAcrossReload();
  bool handingOff() const { return life_.handingOff; }

  std::shared_ptr<VeltoWebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<VeltoWebViewDelegate>& delegate) { delegate_ = delegate; }

  // Every event of the page goes through here. A queued navigation report goes out first, so the
  // UI never sees another event of the page ahead of it.
  void emit(const std::string& event, velto::Value payload);
  // Marks the navigation report as waiting and sends it on a later turn of the main queue (or
  // ahead of the next other event, whichever comes first).
  void queueNavigation();
  void emitNavigation();
  const VeltoSentReports& sent() const { return sent_; }

  // Properties the UI sets through the page-tab interface.
  const std::string& profile() const { return profile_; }
  const std::optional<std::string>& initialURL() const { return initialURL_; }
  const std::optional<std::string>& adoptId() const { return adoptId_; }
  const std::optional<std::string>& transferKeyValue() const { return transferKey_; }
  bool standalone() const { return standalone_; }
  bool temporary() const { return temporary_; }
  const std::optional<std::string>& temporarySource() const { return temporarySource_; }
  const std::optional<std::string>& extensionHost() const { return extensionHost_; }
  bool visible() const { return visible_; }
  bool selected() const { return selected_; }
  bool warm() const { return warm_; }
  bool neighbour() const { return neighbour_; }
  bool autoPictureInPicture() const { return autoPictureInPicture_; }
  bool frozen() const { return frozen_; }
  const std::optional<std::string>& pageColor() const { return pageColor_; }
  const std::optional<std::string>& shownURL() const { return shownURL_; }
  const std::optional<modules::Color>& pageBackgroundColor() const { return pageBackgroundColor_; }
  const std::vector<MenuItem>& pageMenuItems() const { return pageMenuItems_; }
  int64_t tabIndex() const { return tabIndex_; }
  bool discarded() const { return tab_ && tab_->discarded(); }
  // How often selecting asked for the page focus to come back.
  int focusRestoreRequests() const { return focusRestoreRequests_; }

  // What the host facade asks of a view hosting a tab when it unloads idle pages: the first reason
  // that keeps the page ("tab", "visible", "ownWindow", "moving", "transition", "capture",
  // "pictureInPicture", "devTools"), and the unload itself, which lets the tab go and leaves its
  // key to restore the kept history.
  // (Virtual so that a test can stand in a view with the answers it chooses.)
  virtual std::optional<std::string> keptFromUnloadingBy() const;
  virtual bool unloadKeepingHistory();
  // The app tab id of the tab the view shows.
  virtual std::string transferKey() const { return transferKey_.value_or(""); }
  // Detaches the page from the view for an off-screen window; false while the view shows or
  // warms its page, or has none.
  virtual bool releasePageForOffscreen();
  // The tab loads its first document and still shows the initial empty one.
  virtual bool awaitsFirstDocument() const;
  // Parks the launch tab for the view with that app tab id to adopt later.
  static void startLaunchTab(const std::string& launchTabId, const std::string& url, const std::string& profile);
  // Parks a link tab per web URL in the profile, in order, for the UI's views to adopt later.
  static void startLinkTabs(const std::vector<std::string>& urls, const std::string& profile);

  // Class-wide: the commit-report switch. Turning it on re-sends every live view's navigation.
  static bool reportsCommits();
  static void setReportsCommits(bool on);
  static int32_t browserIdOfTab(const std::string& appTabId);
  // The field providers' class properties (field_providers.h holds the rest).
  static velto::Value systemPanelAvailability();
  static std::optional<std::string> otpauthHandlerName();
  // Field providers for the UI's calls (velto_web_view_field_providers.cpp). Settings the
  // providers accept are pushed into every live page whose profile's entry changed.
  static bool setFieldProviders(const velto::Value& entries, double generation, const std::string& session);
  static std::optional<velto::Value> fieldProviderForProfile(const std::string& profile);
  // The menu's panel request for the engine tab of an app tab id; false when no page view hosts it.
  static bool showSystemPanelForTab(const std::string& appTabId, double generation,
                                    std::function<void(velto::Value)> completion);
  // Pushes a panel hint into that tab's page, and "false" once no panel shows; false when the
  // hint or the page is missing.
  static bool showFieldProviderHint(const velto::Value& label, const velto::Value& side, const std::string& appTabId);
  // Redeems a one-time-password setup token for that tab's page; false when no page view hosts it.
  static bool setUpVerificationCode(const std::string& token, const std::string& appTabId, double generation,
                                    std::function<void(velto::Value)> completion);
  // Calls `block` once no system password panel shows (checked every 0.25 s, for at most
  // 120 s); a newer watch silences this one.
  static void whenSystemPanelCloses(std::function<void()> block);

  // Tab switches the UI's tab list drives (velto_web_view_tab_switch.cpp): the native presses on
  // tabs and the switch notes under one lock (callable from any thread), the pages revealed ahead
  // of a switch (main thread; from elsewhere the view work is dispatched there), offered pages put
  // in front and discarded, the tabs shown in splits, the launch tab's claim, link routing and
  // transfer marks.
  using JavaScriptThreadRunner = std::function<void(std::function<void()> work)>;
  static void setJavaScriptThread(JavaScriptThreadRunner runner);
  // Runs work on the UI's JavaScript thread through the installed runner; false without one.
  static bool runOnJavaScriptThread(std::function<void()> work);
  // A native left press on a tab (the mouse-down's time stamp in seconds): its press number.
  static int64_t noteTabPress(const std::string& tabKey, double timestampSeconds);
  static int64_t claimTabPress(const std::string& tabKey, double stampMs);
  static void dropTabPress(int64_t press);
  static void revealTab(const std::string& tabKey, int64_t press);
  static void dropTabReveals(const std::string& tabKey, int64_t press, const std::string& to);
  static void revealOffered(const std::string& adoptId, const std::string& overKey, int64_t press);
  static bool discardOffered(const std::string& adoptId);
  static void setTabsInSplits(const std::vector<std::string>& keys);
  static void setNativeTabSwitch(bool on);
  static bool nativeTabSwitch();
  static void endRevealsAheadOfSwitch();
  // Drops the native reveals of the window (of every window for none).
  static void dropNativeRevealsInWindow(const appkit::WindowRef& window);
  static void claimLaunchTab(const std::string& key, const std::string& url, const std::string& profile);
  static velto::Value::Object routeLinkTabs(const std::vector<std::string>& urls);
  // The UI moves a tab by its key (velto_web_view_transfer.cpp): a prepared key's views hand
  // their tab off (parked under the key when they go, even when they go before the main queue's
  // next turn marks them); a released one's parked tab closes.
  static void prepareTransfer(const std::string& key);
  static void releaseTransfer(const std::string& key);
  // Before an app window closes (velto_web_view_window_consent.cpp): views of the window whose
  // transfer is prepared park their tabs, and the window's parked tabs move to stray windows;
  // false while one of them can't move yet (the window host asks again later).
  static bool keepTransfersOfWindow(const appkit::WindowRef& window);
  // The controller's window can take tabs again: its views that waited for it ask again.
  static void retryPagesInWindow(const VeltoWindowController& controller);
  static bool transferIsPreparing(const std::string& key);
  bool preparedForTransfer() const;
  static int32_t devWindowNumberForBrowser(int32_t browserId);
  static bool devFocusPageOfBrowser(int32_t browserId);
  // Picture-in-picture windows (host/pip) and their test actions.
  static velto::Value devPictureInPicture();
  static std::string devPictureInPictureAction(const std::string& action);
  // While tracing: a synthetic left mouse-up with the modifiers named by symbols ("+press" adds a
  // mouse-down after it) over that tab's page, or the last shown page for an empty id.
  static bool devPostPeekMouseUp(const std::string& keys, const std::string& appTabId);
  // Test driver of ⌘-scroll zoom (input_monitors.cpp): ⌘ changes and ⌘-wheel steps sent through
  // the application at a point of that tab's page (any shown page for 0); answers, per step,
  // whether ⌘ is held as asked or whether the wheel became a zoom candidate.
  static velto::Value devScrollZoom(const velto::Value::Array& steps, int32_t browserId);

  // Application-wide input monitors (input_monitors.cpp), each installed once for the process when
  // the engine has started: the tab-switch prewarm, and the touch, modifier and scroll monitors of
  // ⌘-scroll zoom. Pages that run the page script see ⌘-wheel steps first and report each one
  // back ("commandWheel"); only the steps they leave unhandled zoom.
  static void installSwitchPrewarm();
  static void installScrollZoom();
  static void disarmCommandWheels();
  // Wakes the frames of a page of the event's window when the press landed beside its pages; true
  // when it did (at most once per display every 0.1 s).
  static bool prewarmForMouseEvent(const appkit::EventRef& event);
  bool canWakeFrames() const;
  bool runsPageScript() const;
  void armCommandWheel();
  void pushCommandWheelArmed(bool armed);
  void offerCommandWheel(double dy);
  void commandWheelFromPage(const velto::Value& body);
  void zoomByScroll(double dy);

  // Class-wide page view settings (velto_web_view_settings.cpp), set by the UI's VeltoWebView
  // module. The link settings go to every live view's page when they change, as does the
  // selection popover switch; the command wheel and the link and popup switches are read by the
  // input and navigation concerns.
  static void setDisplayMediaPicker(bool on);
  static void setPeekModifier(const std::string& modifier);        // "alt", "shift" or "off"
  static void setSplitLinkModifier(const std::string& modifier);   // "alt" or "altShift"
  static void setPeekOtherSiteTabs(const std::vector<std::string>& appTabIds);
  static void setSelectionPopoverEnabled(bool on);
  static void setBlockAutoplayEverywhere(bool on);
  static void setCommandScrollZoomEnabled(bool on);
  static void setRiredoVeltoOpensNewTabLinks(bool on);
  static void setPopupsOpenAsTabs(bool on);
  static void setAutoPictureInPictureEnabled(bool on);
  static void setVideoUpscalingEnabled(bool on);
  static void setVideoUpscalingTestConditions(const velto::Value::Object& conditions);
  static velto::Value videoUpscalingState();
  static bool displayMediaPicker();
  // The link peek's settings and decisions (host/peek/link_peek.cpp): the peek modifier, the
  // split modifier in use and whether a tab peeks links to other sites; the peek configuration
  // pushed to the page's frames; the decision on a page's "peek" and its fallback; and the two
  // questions of the peek stage.
  static std::string peekModifierInUse();
  static std::string splitLinkModifierInUse();
  static bool peeksLinksToOtherSitesInTab(const std::string& appTabId);
  bool peeksLinksToOtherSites() const;
  void pushPeekModifier();
  void peekLink(const velto::Value& body, const std::string& frame, bool main);
  void fallBackFromPeek(const velto::Value& body, const std::string& url, const std::string& frame,
                        const std::string& reason, bool test);
  bool showsPaintedFrame() const;
  bool asksBeforeLeaving() const;
  void askBeforeLeaving(std::function<void(bool leave)> answer);
  static bool selectionPopoverEnabled();
  static bool blockAutoplayEverywhere();
  static bool commandScrollZoomEnabled();
  static bool riredoVeltoOpensNewTabLinks();
  static bool popupsOpenAsTabs();
  // The diagnostic counters: each read answers what was counted and starts again from 0.
  // {"layouts", "fits", "maxPoints"}: layouts of render widget layers, and corrections of their
  // full-size sublayers by at least half a point.
  static velto::Value takeContentDrift();
  static void noteContentLayout(bool fitted, double driftPoints);
  static void noteContentFit(double driftPoints);
  // {"held", "painted", "loaded", "pressed", "timedOut", "heldMs"}.
  enum class FirstPaintEnd { painted, loaded, pressed, timedOut };
  static velto::Value takeFirstPaintHolds();
  static void noteFirstPaintHeld();
  static void noteFirstPaintHoldEnded(FirstPaintEnd end, double heldSeconds);

  // Test hooks of the tabs module.
  static velto::Value devEventsForBrowser(int32_t browserId);
  static std::shared_ptr<VeltoWebView> devViewOf(const std::string& transferKey);
  static std::optional<std::string> devPagePhaseOf(const std::string& transferKey);
  static bool devClosePageOf(const std::string& transferKey);
  // {"visible", "paints", "alpha", "revealed", "leaving", "shown", "pageHidden"} of the view with
  // the key; null
  // when none is live.
  static velto::Value devPaintStateOf(const std::string& transferKey);
  // Why this visible view may not be painting (paint_watch.cpp): 1 alpha 0, 2 view hidden, 4 page
  // hidden, 8 page detached, 16 frame hold, 32 stand-in lent, 64 stand-in leaving, 128 veil.
  uint8_t paintProbeReasons() const;

  // Element pick: a stamp redeemable once, only after a real click or Return in this page and
  // while the page keeps its document.
  double armElementPick() override;
  bool takeElementPick(double stamp) override;
  void noteElementPickInput();
  void noteContextMenuPoint();
  bool startPickerForFrameClickInTab(int32_t tabId, const std::string& pageURL, int64_t frameId);
  const VeltoElementPick& elementPick() const { return elementPick_; }

  // Media sessions of the page's frames: the selected one goes to the UI as "nowPlaying"
  // {"state"}. A new main-frame document clears them, telling the UI only when something showed.
  void noteNowPlaying(const std::string& frame, const velto::Value& session, bool main);
  void resetNowPlaying();

  // Page messages (page_messages.cpp): what the script of each frame says, checked by the
  // reader (page_message_reader.h) before anything acts on it, and the replies. A message from
  // another tab than the view's is dropped.
  void receivePageMessage(const engine::TabRef& tab, const std::string& kind, const std::optional<std::string>& json,
                          const std::optional<std::string>& frame, bool main,
                          const std::optional<std::string>& origin);
  // To one frame, or with an empty id to the page as a whole; nothing without a tab.
  void callFrame(const std::string& frame, const std::string& kind, const std::string& json);
  // The frames of the tab whose script announced itself (kept with the tab, at most 512).
  void noteScriptFrame(const std::string& frame, bool main, bool sameSite);
  void forgetScriptFrame(const std::string& frame);
  bool sameSiteFrame(bool main, const std::optional<std::string>& origin) const;
  void pushFieldProvider();
  void pushFieldProviderHint(const std::string& json);
  void pushSelectionPopover();
  // Tells the UI the page plays nothing any more, when it played something.
  void resetPageMedia();
  // The page and contents background colours the UI set, to the engine tab.
  void sendBackgroundColors(const engine::TabRef& tab);
  const VeltoPageReports& reports() const { return reports_; }

  // Site data (site_data.cpp): one call of the engine's developer-tools protocol on the tab,
  // 1 s at most; no tab or a closed one answers none and "no tab".
  using SiteDataDone = std::function<void(std::optional<velto::Value> reply, std::optional<std::string> error)>;
  void siteDataCall(const std::string& method, const velto::Value& params, SiteDataDone done);

  // Context menus (the engine asks through the tab delegate; these are the same answers).
  velto::Value contextMenuItemsForSelection(const std::string& selection);
  velto::Value contextMenuItemsForPage();
  void contextMenuCommand(const std::string& command, const std::string& text, const velto::Value& modifiers);
  void shareFromContextMenu(const velto::Value& request);
  velto::Value runContextMenu(const velto::Value& menu);
  // A test instance's run of the menu: the menu described to "context-menu.json" in the data
  // folder, and the item its ".pick" file names (title, then a tab and flags) as the answer.
  static velto::Value captureMenu(const std::string& dataDirectory, const velto::Value& menu, const std::string& tabURL);
  static void setSearchEngineName(const std::string& name);
  static std::string searchEngineNameInUse();

  // pages::PageTab
  appkit::ViewRef view() override;
  void setInitialURL(std::optional<std::string> url) override;
  void setProfile(std::string profile) override;
  void setAdoptId(std::optional<std::string> id) override;
  void setTransferKey(std::optional<std::string> key) override;
  void setStandalone(bool standalone) override;
  void setTemporary(bool temporary) override;
  void setTemporarySource(std::optional<std::string> source) override;
  void setExtensionHost(std::optional<std::string> extension) override;
  void setVisible(bool visible) override;
  void setSelected(bool selected) override;
  void setWarm(bool warm) override;
  void setNeighbour(bool neighbour) override;
  void setPageBackgroundColor(std::optional<modules::Color> color) override;
  void setPageColor(std::optional<std::string> color) override;
  void setContentsBackgroundColor(std::optional<modules::Color> color) override;
  void setShownURL(std::optional<std::string> url) override;
  void setAutoPictureInPicture(bool allowed) override;
  void setPageMenuItems(std::vector<MenuItem> items) override;
  void setFrozen(bool frozen) override;
  std::optional<std::string> mediaCaptureSourceId() override;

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
  void downloadFavicon(const std::string& url,
                               std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void downloadImage(const std::string& url, int64_t maxPixels,
                             std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void mediaCommand(const std::string& action, double seconds) override;
  void requestPictureInPicture(double clickAt, int64_t control, std::function<void(bool)> completion) override;
  bool takeControlPress(double clickAt, int64_t control) override;
  void exitPictureInPicture() override;
  void securityInfo(std::function<void(velto::Value::Object)> completion) override;
  void pageCookies(const std::vector<std::string>& urls,
                           std::function<void(std::optional<velto::Value::Array>)> completion) override;
  void siteData(const velto::Value::Object& request,
                        std::function<void(std::optional<velto::Value::Object>)> completion) override;
  void openBlockedPopup(const std::string& url, bool always) override;
  void clearSiteData(std::function<void(std::optional<velto::Value>, std::optional<std::string>)> completion) override;
  void resolvePasswordPrompt(const std::string& answer, const std::optional<std::string>& username,
                                     const std::optional<std::string>& password) override;
  void resolveAutofillPrompt(int64_t promptId, const std::string& action) override;
  bool answerAutofillPrompt(int64_t promptId, const std::string& action) override;
  std::optional<std::string> executeExtensionAction(const std::string& extensionId) override;
  void resolveDisplayMedia(const std::string& requestId, const std::optional<std::string>& sourceId,
                                   bool audio) override;
  void notificationAction(const std::string& notificationId, const std::string& action) override;
  void resolveUnresponsive(bool terminate) override;
  std::string discard(bool unload) override;
  std::vector<double> sleepIfHidden(double seconds) override;

  // Navigation (velto_web_view_navigation.cpp). A load echoing the address the tab was made or
  // transferred with is dropped; a load without a tab waits for one.
  void loadNow(const std::string& url, bool userInitiated);
  // True (and "downloadNavigation" skipped on the next turn) when a load that neither the user
  // asked for nor repeats an earlier one would download again what turned into a download in the
  // last 7 days.
  bool skipsNavigationDownload(const std::string& url, bool userInitiated);
  std::string committedURL();
  void followCommitsOfTab();
  void noteDocumentCommits();
  // Starts the blocked-request count again; with `emit`, tells the UI when something had been blocked.
  void resetBlocked(bool emit);
  void sendProgress();
  const VeltoCommits& commits() const { return commits_; }
  VeltoRequests& requests() { return requests_; }
  VeltoPageReports& reports() { return reports_; }
  VeltoTabLifecycle& life() { return life_; }

  // Page commands (velto_web_view_commands.cpp).
  bool muted() const { return muted_; }
  void emitMedia();
  void setZoomFactor(double factor);
  void emitZoom();
  void emitZoomByUser(bool user);
  void runChromeCommand(int32_t command);
  // Lets a page the engine froze while hidden run the script or media command that comes next,
  // unless the UI asked for it to stay frozen.
  void thawHiddenPage();

  // Page metrics (velto_web_view_metrics.cpp, counters in page_metrics.h).
  void sendMetricsGenerationTo(const std::string& frame);
  void notePageMetrics(const velto::Value& body, bool main);
  static velto::Value takePageMetrics();

  // Page focus (velto_web_view_focus.cpp): where focus was in the view, and bringing it back.
  // A veiled page's focus waits for its veil (early_window_veils.h). Reveals ahead of a tab switch
  // show no page yet and lingering panes are not built, so nothing holds a restore back for them.
  static std::shared_ptr<VeltoWebView> holding(const runtime::Id& object);
  static void keepOutgoingFocusFrom(const appkit::ViewRef& view);
  static void endOutgoingFocusFrom(const appkit::ViewRef& view);
  static bool focusVisiblePageIn(const appkit::WindowRef& window);
  void storePageFocus();
  void storePageFocusFrom(const std::shared_ptr<appkit::NSResponder>& responder);
  void requestFocusRestore();
  void requestFocusRestoreIn(const appkit::WindowRef& window);
  void restoreFocusIfDue();
  void settleFirstShowFocus();
  bool focusRememberedDevToolsIn(const appkit::WindowRef& window);
  void focusAfterLingeringPane();
  void focusAfterLoad();
  const VeltoPageFocusState& focusState() const { return focus_; }
  // The tab's page view is a direct subview of this view and nothing hides it.
  bool showsPage() const;
  // Painting (velto_web_view_painting.cpp): whether the page must paint now, and one batched
  // pass per run-loop turn, before the loop waits, that sets every pending view's alpha and hides
  // the subviews of pages that paint nothing. A page that stops being visible paints on unseen for
  // 0.1 s, or for as long as a page replacing it waits for its first frame.
  bool paints() const;
  bool neighbourPageAsleep() const;
  void schedulePainting();
  void applyPainting();
  void leaveScreen();
  static void drainPainting();
  // Neighbour pages of a window's warm views paint while the window has an unexpired wake.
  static void wakeNeighbourPagesIn(const appkit::WindowRef& window);
  static void wakeNeighbourPagesIn(const appkit::WindowRef& window, double seconds, bool committed);
  static void releaseNeighbourPagesIn(const appkit::WindowRef& window);
  static void repaintWarmPagesIn(const appkit::WindowRef& window);
  // The window's wake: until when (media seconds) its committed and its speculative part last;
  // zeros for a window without one.
  struct NeighbourWakeTimes {
    double committedUntil = 0, speculativeUntil = 0;
  };
  static NeighbourWakeTimes neighbourWakeOf(const appkit::WindowRef& window);
  // Called once, with late true when the page took longer than its frame hold, when the page next
  // shows painted; dropped when that comes more than 10 s after it was registered.
  void reportSwapShown(std::function<void(bool late)> report);
  void finishSwapReport(bool late);
  const VeltoLeave& leave() const { return leave_; }

  // Frame holds (velto_web_view_frame_holds.cpp): a cold page replacing another at the same place
  // stays transparent until its render widget presents a new frame (0.25 s at most) while the page
  // it replaces stays up (0.3 s at most).
  void beginFrameHoldIfCold();
  void frameShown(bool drawn);
  void finishFrameHold();
  std::shared_ptr<VeltoWebView> awaitedOver();
  void holdFor(const std::shared_ptr<VeltoWebView>& awaited);
  void stopHolding();
  void releaseHold();
  void keepPaneBelow(const std::shared_ptr<VeltoWebView>& other);
  bool sharesScreenWith(const VeltoWebView& other) const;
  bool showsPageFor(const VeltoWebView& other) const;
  void takeFocusFromLingeringPane();
  static void checkFrames();
  const VeltoFrameHold& frameHold() const { return frameHold_; }

  // First-paint holds (velto_web_view_first_paint.cpp): a page the user waits for is held at
  // opacity 0 until its script reports its first paint, it loads, the compositor presents a frame,
  // the user presses it, or 4 s pass. Reasons as FirstPaintEnd, plus 4 for a detach.
  void holdPageUntilPainted(bool cold);
  void holdCreatedPageShown();
  void showHeldPage(int end);
  void showHeldPageAfterLoad();
  void showHeldPageOnNextFrame();
  VeltoFirstPaint& firstPaint() { return firstPaint_; }

  // Page layout (velto_web_view_layout.cpp): the page view (and docked developer tools) at the
  // view's bounds, the render widget's full-size layers kept at its layer's bounds.
  // Also run after every change of the view's size.
  void layoutPage();

  // User sight (velto_web_view_sight.cpp): the engine hears at once that its tab is shown, and
  // 0.3 s later that it is hidden unless shown again meanwhile.
  bool seenByUser() const;
  void userSightChanged();
  static void noteShown(const engine::TabRef& tab);
  void exposePage();
  void markTemporary();

  // Lent pages (velto_web_view_stand_in.cpp): a view leaving its window lends its page to the
  // successor that took its place less than 1 s ago until the successor's page draws; and the
  // page reports, stashed on the tab when the view lets it go, come back with it.
  void lendPageToSuccessor();
  void reclaimLentPage();
  void clearStandIn();
  void cancelStandIn();
  void dropStandIn();
  void finishStandIn();
  bool closesLentTab(const engine::TabRef& tab);
  void stashPageReports();
  void takePageReports();
  void takeReports(const std::shared_ptr<VeltoStashedPageReports>& stash);
  const VeltoStandIn& standIn() const { return standIn_; }

  // Opened tabs (velto_web_view_opened_tabs.cpp): a tab this page opened is announced to the UI
  // once as "openWindow", after it has an address and, for a foreground link, matched against the
  // links the page reported clicked.
  void openedPopupTab(const engine::TabRef& tab);
  void openedTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition);
  void openedLinkTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition);
  void noteNewTabLink(const std::string& url);
  bool opensPopupsAsTabs() const;
  bool opensNewTabLinksInPlace() const;
  static bool riredoVeltoOpensNewTabLinksInPlace();

  // Tab events (velto_web_view_tab_events.cpp): the engine's news of the tab's life turned into
  // page events and the view's own state. The window controller forwards what its engine window
  // hears (the tab left it, the engine activated it, developer tools came or went).
  void tabRemovedFromWindow();
  void tabActivatedByChrome(bool byChrome);
  void devToolsChanged(const appkit::ViewRef& devTools);
  void dropDevTools();
  appkit::ViewRef devtoolsView() const { return devtoolsView_.lock(); }

  // Reveals ahead of a tab switch (velto_web_view_reveals.cpp).
  std::shared_ptr<VeltoWebView> revealableOver(bool allow);
  void revealAhead();
  void endReveal();
  void dropReveal();
  void paintAfterReveal(bool native);
  void settleRevealsInWindow();
  bool stayOver(const std::shared_ptr<VeltoWebView>& other);
  static void dropRevealsInWindowPressedBy(const appkit::WindowRef& window, int64_t press);
  static void dropRevealsInWindowExcept(const appkit::WindowRef& window, const VeltoWebView* except);
  static bool replaceRevealsInWindow(const appkit::WindowRef& window, const std::shared_ptr<VeltoWebView>& with);
  static std::shared_ptr<VeltoWebView> nativeRevealInWindow(const appkit::WindowRef& window, const VeltoWebView* except);
  // The native reveal on a left mouse-down on a UI tab item; true when a page was revealed.
  static bool revealForPress(const appkit::EventRef& event);
  static void takeBackPressesUnheardUpTo(int64_t press);
  bool revealsFirst() const;
  // Offered pages in front of the shown page until a view adopts them.
  void frontPage(const appkit::ViewRef& page, const engine::ProfileRef& profile);
  void dropFront();
  bool onlyShownInWindow() const;
  const VeltoReveal& reveal() const { return reveal_; }

  // Input during reveals (reveal_input.cpp): while a natively revealed page is on screen ahead
  // of the switch, input meant for pages of its window is held back, and given out again after.
  void noteOnScreenAhead(bool force);
  void leaveScreenAheadOnceGone();
  void leaveScreenAhead();
  void settleOnScreenAhead();
  bool leavingScreenAhead() const;
  void hidePageIdentity();
  void hidePageIdentityAfterMount();
  void acceptDropsIfShown();
  void askFocusAheadOfSwitch(bool onlyIfUnfocused);
  static std::shared_ptr<VeltoWebView> onScreenAheadIn(const appkit::WindowRef& window);
  static bool revealGapIn(const appkit::WindowRef& window);
  static bool anyRevealGap();
  static void revealGapChangedIn(const appkit::WindowRef& window);
  static bool refusesInputAheadOfSwitch(const runtime::Id& object);
  static void setAppWideKeys(std::function<bool(const appkit::EventRef&)> block);
  static bool skipsEventMonitors(const appkit::NSEvent& event);
  static bool swallowsKeyAheadOfSwitch(const appkit::NSEvent& event);
  static bool swallowsAheadOfSwitch(const appkit::NSEvent& event);
  static void focusPagesAskedAheadOfSwitch();
  // The reveal guards (reveal_guards.cpp): once per process, the application's action and event
  // roads and the engine's service, touch bar, drag and accessibility methods first ask
  // refusesInputAheadOfSwitch and answer as if the page weren't there when refused.
  static void installRevealGuards();

  // Picture in picture (host/pip): the engine's notice that the tab's video or document went into
  // a window of its own or came back, the engine's back-to-tab request, seeking the video from
  // that window, and automatic picture in picture when the user leaves a playing page.
  void tabDidChangePictureInPicture(const velto::Value& info);
  void tabRequestsActivation(const std::string& reason);
  void seekPictureInPictureBy(double seconds);
  int32_t browserId() const;
  bool playsForAutoPictureInPicture() const;
  static bool playsForAutoPictureInPictureInWindow(const appkit::WindowRef& window);
  bool leftAppInPictureInPicture() const;
  void autoPictureInPictureInputsChanged();
  void noteStayedOnAppSwitch();
  std::string autoPictureInPictureMissReason() const;
  bool siteAskedForAutoPictureInPicture() const;
  void watchAutoPictureInPictureOpens();
  void updateAutoPictureInPicture();
  void notePictureInPictureSight(const std::string& reason);
  void traceManualPictureInPicture(const std::string& text);
  bool inPictureInPicture() const { return reports_.inPictureInPicture; }
  // Pictures for recordings: whether the view shows its page, a picture of it, and facts of windows.
  bool recordingShowsPage() const;
  // Answers later on the main queue, or at once with none when the page isn't shown in a window.
  void copyRecordingPicture(std::function<void(appkit::CGImageRef)> completion);
  // A picture of a window the engine draws (a picture-in-picture or chrome window).
  static void copyRecordingPictureOfWindow(const appkit::WindowRef& window,
                                           std::function<void(appkit::CGImageRef)> completion);
  static std::vector<appkit::WindowRef> recordingPictureInPictureWindowsOfWindow(const appkit::WindowRef& window);
  static bool recordingWindowIsPrivate(const appkit::WindowRef& window);
  static double recordingCornerRadiusOfWindow(const appkit::WindowRef& window);
  static appkit::ViewRef recordingControlsOfWindow(const appkit::WindowRef& window);

 private:
  friend struct VeltoPageMessageDispatch;
  friend struct VeltoSiteInfo;
  // The engine tab delegate callbacks of the page messages and the site information.
  static void installPageMessageMethods(runtime::Class& cls);
  static void installSiteMethods(runtime::Class& cls);

  // Parks the tab under the transfer key when the view hands it off; false when it doesn't.
  bool parkForHandOff();
  // The tab this view was to adopt is gone: the UI hears "windowClose" on the next turn, and the
  // view makes no tab.
  void closeOffer();
  // A new tab with the history of the live view with that key (same profile); false when none.
  bool cloneTab(const std::string& key, const engine::ProfileRef& profile);
  // Asks the engine for the key's saved state and restores it, else opens the address afresh.
  void restoreTake(const std::string& key, const engine::ProfileRef& profile, const std::string& url);
  static void defineNavigationMethods(runtime::Class& cls);
  static void defineCommandMethods(runtime::Class& cls);
  static void defineFocusMethods(runtime::Class& cls);
  VeltoCommits commits_;
  VeltoRequests requests_;
  VeltoPageReports reports_;
  VeltoPageFocusState focus_;
  bool muted_ = false;
  bool paintingQueued_ = false;
  std::weak_ptr<VeltoWebViewDelegate> delegate_;
  VeltoTabLifecycle life_;
  VeltoSentReports sent_;
  std::string profile_;
  std::optional<std::string> initialURL_, adoptId_, transferKey_, temporarySource_, extensionHost_;
  std::optional<std::string> pageColor_, shownURL_;
  std::optional<modules::Color> pageBackgroundColor_, contentsBackgroundColor_;
  bool standalone_ = false, temporary_ = false, visible_ = true, selected_ = true, warm_ = false,
       neighbour_ = false, autoPictureInPicture_ = false, frozen_ = false;
  engine::TabRef tab_;
  int64_t tabIndex_ = -1;
  VeltoElementPick elementPick_;
  std::vector<MenuItem> pageMenuItems_;
  int focusRestoreRequests_ = 0;
  std::unique_ptr<VeltoNowPlaying> nowPlaying_;  // made on the page's first media session
  VeltoStandIn standIn_;
  VeltoReveal reveal_;
  VeltoFirstPaint firstPaint_;
  VeltoFrameHold frameHold_;
  VeltoLeave leave_;
  std::function<void(bool)> swapReport_;
  double swapReportAt_ = 0;
  std::weak_ptr<appkit::NSView> devtoolsView_;
  struct NewTabLink {
    std::string url;
    double at;
  };
  std::vector<NewTabLink> newTabLinks_;  // oldest first, at most 4
  // Window consent, step by step: "not now" kept up past kNotNowLimit counts as a refusal; asking
  // again goes on the next turn first, then every 50 ms.
  bool notNowOutlasted();
  void askAgainAfterNotNow(std::function<void(VeltoWebView&)> step);
  void refuseTransfer(const engine::TabRef& tab);
  // Opened tabs, step by step (velto_web_view_opened_tabs.cpp).
  void announceOpenedTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition,
                         bool link, int tries);
  void matchLinkTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition,
                    const std::string& firstURL, bool hidden, int tries);
  void dropStaleNewTabLinks();
  std::optional<std::string> takeNewTabLinkFor(const std::vector<std::string>& urls);
  std::optional<std::string> takeNewTabLinkNoted(double seconds);
  void emitOpenedTab(const engine::TabRef& tab, const std::string& adoptId, const std::string& disposition,
                     bool clicked, const std::optional<std::string>& linkWait);
  void showHeldPageWhenFrameLeaves(VeltoFrameMark mark, uint64_t generation, double until);
  // The view core's window moves and hit test.
  void willMoveToWindow(const appkit::WindowRef& next);
  void didMoveToWindow();
  appkit::ViewRef hitTestAt(appkit::NSPoint pointInSuperview);
  uint64_t seenObserver_ = 0;
  static void defineTabEventMethods(runtime::Class& cls);
  static void installPictureInPictureMethods(runtime::Class& cls);
  std::optional<VeltoConsentStamp> pictureInPictureRequestStamp_;
  bool playedForAutoPictureInPicture_ = false;
  uint64_t autoPictureInPictureWatch_ = 0;
};

namespace velto_web_view {
// Every view that has attached an engine tab and still lives.
std::vector<std::shared_ptr<VeltoWebView>> LiveViews();

namespace testing {
// The key the press last switched to, from the switch notes; empty when none.
std::string SwitchNoteOf(int64_t press);
}  // namespace testing
}  // namespace velto_web_view

// Tells every live page view with a tab that field timing went on or off: the page call
// "fieldTiming" with {"on": true or false} to its main frame.
extern "C" void VeltoWebViewsSetFieldTiming(bool on);
