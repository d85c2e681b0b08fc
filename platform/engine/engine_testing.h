// Tests play the engine's part here: start an engine without running the loop, emit events to
// the installed sink, delay, drop or hurry the next reply of a function, refuse a profile, drive a
// page as its renderer would (commits, titles, favicons, failed loads, page messages, find
// results, a renderer gone or hung, DevTools answers, frames) and a window as the engine would
// (tabs opened by pages, full screen, prompts, keys), and read what the app asked of the engine.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/engine/engine.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"

namespace engine::testing {

// Makes the shared engine with this command line and delegate as runWithArgc would, without
// running the loop; the delegate's engineDidStart runs on the next main-queue turn. The call
// record is on from here until reset().
std::shared_ptr<ZozuvIzirEngine> start(std::vector<std::string> arguments, const runtime::Id& delegate = nullptr);
// Drops the shared engine, every hook and the in-memory state (files on disk stay).
void reset();
// The test plays the renderer of every page: loads stay pending until it commits them, even
// while the engine runs the application (a program with test modules). Kept across reset().
void playRendererByHand();

// Calls the installed event sink at once (no-op without one). `data` is sent as JSON text.
void emitEvent(const std::string& name, const velto::Value& data);
void emitRawEvent(const char* name, const char* dataJSON);
bool hasEventSink();

// The next reply of `function` comes `delay` later on the main queue (on the clock, so virtual
// time moves it); dropNextReply never answers it.
void delayNextReply(const std::string& function, std::chrono::nanoseconds delay);
void dropNextReply(const std::string& function);
// The next reply of `function` is this text instead of the engine's answer (none: no text at all).
void replaceNextReply(const std::string& function, std::optional<std::string> text);
// Whether `function` answers before the call returns (the engine's own choice by default: only
// the functions that callers read at once, such as "vc_tab_history_generation").
void setAnswersAtOnce(const std::string& function, bool atOnce);
// Every call for this profile folder answers {"error":"profile refused"}, and loading the folder
// name (its last component) fails.
void refuseProfile(const std::string& pathOrDirectoryName);

// The next deleteProfile fails (the profile stays).
void failNextProfileDeletion();
// The next sleepIdleProfile answers this reason.
void refuseNextSleep(const std::string& reason);
// What the app answered to install prompts, in order; how often reserved keys changed.
std::vector<std::pair<std::string, bool>> resolvedInstallPrompts();
int reservedShortcutChanges();
// Downloads the engine reports for a profile folder; a change is sent as "downloads.changed".
void addDownload(const std::string& profilePath, const velto::Value& download);

// What the app asked of the engine's choosers, casting, prompts and tracing, in order
// ("selectDevice 3 1", "resolvePermission p1 allow 1"...).
std::vector<std::string> engineRequests();
// The sound kinds desktop captures can take along (ZozuvIzirEngine::desktopCaptureAudio).
void setDesktopCaptureAudio(bool system, bool application);

// The record of calls: kept only while a test has it on (start() turns it on, reset() off and
// empties it), holding at most kCallRecordLimit calls (the oldest go first). Secrets never enter
// it: an argument member named "...Hex" (the form every secret reaches the engine in) is left out
// and named in `withheld`, and argument text that isn't JSON is not kept at all.
inline constexpr size_t kCallRecordLimit = 512;
void recordCalls(bool on);
bool recordingCalls();

struct Call {
  std::string function;
  std::string profilePath;
  std::string argsJSON;  // empty when none; without the withheld members
  bool hadArgs = false;
  std::vector<std::string> withheld;  // the members left out, or {"<unreadable>"}
};
// Calls the engine answered or dropped while recording, in order.
std::vector<Call> calls();
// What the app asked of tabs while recording, in order, as "<tab id> <command> <arguments>"
// ("3 loadURL https://a.com 1", "3 find abc 1"); tabCalls(tab) gives one tab's, without the id.
std::vector<std::string> tabCalls();
std::vector<std::string> tabCalls(const TabRef& tab);

// ---- Windows

// The next windows made from a content rectangle get no AppKit window.
void withholdNextNSWindow();
// The window's next answers to canAdoptTab and adoptTab, in order (0 refused, 1 yes, 2 not now).
void answerNextAdoption(const EngineWindowRef& window, int answer);
// Every window made from a content rectangle from now on answers its first adoption so (none: as
// it would).
void answerFirstAdoptionInNewWindows(std::optional<int> answer);
// The engine puts a tab it opened on a page's behalf into the opener's window (or `window` when
// the opener has none), with the disposition, as a link or popup would.
TabRef openTabFromPage(const EngineWindowRef& window, const TabRef& opener, const std::string& url,
                       const std::string& disposition);
void requestFullscreen(const TabRef& tab, bool on);
void showPasswordPrompt(const TabRef& tab, const velto::Value& prompt);
// The tab shows the autofill prompt (its autofillPrompt) and the window's delegate hears of it.
void showAutofillPrompt(const TabRef& tab, const velto::Value& prompt);
void requestShow(const EngineWindowRef& window, bool active);
void openDevTools(const TabRef& tab, bool open);
void tellCanTakeTabs(const EngineWindowRef& window);
// A key reaching a page of the window: the delegate's preHandleKeyEvent first; unless that kept
// it, the page handles it (pageHandles) or hands it back through handleKeyEvent. Answers
// "kept" (before the page), "page", "consumed" (by the app afterwards) or "unhandled".
std::string deliverKey(const EngineWindowRef& window, const appkit::EventRef& event, bool pageHandles = false);
// The window is asked to close with downloads running; answers what the delegate decided (none
// while it hasn't).
std::optional<bool> confirmCloseWithDownloads(const EngineWindowRef& window, long downloads);

// ---- Pages

struct Commit {
  std::string title;           // the new document's title (none until the page sets one)
  int32_t httpStatus = 200;
  bool replaceEntry = false;   // a redirect or replaceState: no new history entry
};
// A navigation of the tab commits: loading starts if it hadn't, then the URL, the document, the
// navigation state and the security state change, each told to the tab's delegate. The tab
// stays loading until finishLoad.
void commitNavigation(const TabRef& tab, const std::string& url, Commit commit = {});
void setProgress(const TabRef& tab, double progress);
void finishLoad(const TabRef& tab);
void failLoad(const TabRef& tab, const std::string& url, int32_t code, const std::string& description);
void setTitle(const TabRef& tab, const std::string& title);
void setFavicon(const TabRef& tab, const std::string& url);
void setThemeColor(const TabRef& tab, std::optional<std::string> color);
void setAudible(const TabRef& tab, bool audible);
void setStatusText(const TabRef& tab, const std::string& text);
void setPreferredSize(const TabRef& tab, appkit::NSSize size);
void gainFocus(const TabRef& tab);
// A message of the page script. Without a delegate the engine holds it (the newest
// kHeldPageMessageLimit per tab) until deliverHeldPageMessages.
inline constexpr size_t kHeldPageMessageLimit = 256;
void postPageMessage(const TabRef& tab, const std::string& kind, std::optional<std::string> json,
                     std::optional<std::string> frameId = std::string(), bool mainFrame = true,
                     std::optional<std::string> origin = std::nullopt);
void reportFindResults(const TabRef& tab, int32_t count, int32_t active, bool final);
void rendererGone(const TabRef& tab, const std::string& reason, int32_t exitCode);
// The engine discards a page on its own ("urgent", "proactive"...); refuseNextDiscard makes the
// next discard the app asks for fail.
void discardTab(const TabRef& tab, const std::string& reason);
void refuseNextDiscard();
// The page asks for its tab to be brought to the front (tab:requestsActivation:).
void requestActivation(const TabRef& tab, bool userGesture);
// The page's video plays: the engine may take it into picture in picture (enter requests and
// the automatic kind open a window only for a playing page).
void setPlaysVideo(const TabRef& tab, bool plays);
// The engine opens its picture-in-picture window for a tab's video, as it does when the page's
// video asks for it: a floating 320×180 window at the bottom right of the main screen, with its
// back-to-tab and close buttons; `automatic` marks the kind the engine opens when the user left a
// playing tab. False when the tab is closed or already in picture in picture.
bool openPictureInPicture(const TabRef& tab, bool automatic = false);
// The media calls the app sent the tab's page ("media" page calls, JSON text), oldest first.
std::vector<std::string> mediaCalls(const TabRef& tab);
void setUnresponsive(const TabRef& tab, bool unresponsive);
// Answers the oldest pending DevTools call of `method` on the tab: with a reply, or with an
// error text. False when none was pending. The engine itself answers the site-data methods
// (cookies, local storage) from the profile's state on a later turn unless a test answered
// first; holdDevToolsCalls keeps every call of the tab pending for the test instead.
bool answerDevToolsCall(const TabRef& tab, const std::string& method, const velto::Value& reply);
void holdDevToolsCalls(const TabRef& tab, bool hold);
bool failDevToolsCall(const TabRef& tab, const std::string& method, const std::string& error);
std::vector<std::string> pendingDevToolsCalls(const TabRef& tab);
// Answers the oldest pending evaluation of the tab (none: the page gave no result).
bool answerEvaluation(const TabRef& tab, std::optional<std::string> result);
// The renderer's answers to scrolling, told to the page views' scroll observer.
void ackScroll(const TabRef& tab, const std::string& kind, bool consumed);
void overscroll(const TabRef& tab, bool allowsHorizontal);
// A new compositor frame: the render view's second-level layers are replaced, so a frame mark
// taken before differs from one taken after.
void presentFrame(const TabRef& tab);
int framesPresented(const TabRef& tab);
// The page sets (or drops) a leave handler; the user answers the oldest open leave prompt (false
// when none is open).
void setAsksBeforeLeaving(const TabRef& tab, bool asks);
bool answerLeavePrompt(const TabRef& tab, bool leave);
// How many key, pointer and wheel events the page took (none while its input is suppressed).
int pageInputs(const TabRef& tab);
// The page's certificate turns out bad: its security level becomes "certificateError".
void setCertificateError(const TabRef& tab);
// The generation of the profile's saved tab history; none: the engine answers {"fromMarker": true}.
void setHistoryGeneration(const std::string& profilePath, std::optional<std::string> generation);
std::vector<long> cancelledDeviceChoosers();
std::vector<long> closedCastDialogs();
// Whether pages pick what a display capture shares (ZozuvIzirEngine::setPagesPickDisplayMedia).
bool pagesPickDisplayMedia();

}  // namespace engine::testing
