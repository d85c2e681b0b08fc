// The hover check: given a browser window and a pointer position in its coordinates, reads the
// application's activity, the window, the page view under the point and the responder chain, and
// names why the window may have stopped answering the pointer (a `HoverReason`) with the facts
// that led there. It reads only and runs on the main thread. The stand-in windows know no spaces,
// so every window counts as on the active space; the stand-in's classes carry no bundle, so the
// engine's classes are known by name and every other class outside AppKit counts as the app's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace velto_host::hover_probe {

enum class HoverReason : int32_t { fine, halfActive, staleMenu, notKeyOrMain, coveredByView, responderLost, coveredByWindow };
enum class HoverTrigger : int32_t { move, click, recheck, key };
enum class FocusWindowKind : int32_t { none, hidden, blockerPage, internal, veltoPanel, popup, browser, other };
enum class PageCover : int32_t { none, reactNative, chromium, other };
enum class FocusHolder : int32_t { none, window, otherWindow, page, control };
enum class CoverView : int32_t {
  none, rnView, rnText, rnImage, rnTextInput, rnScroll, rnOther, framework, pageHost, velto, appKit, chromium, other
};
enum class CoverSize : int32_t { none, small, large, full };
enum class HealRefusal : int32_t {
  none, notVisible, notOnActiveSpace, notInFront, modalWindow, attachedSheet, savePanel, menuActive, menuShown,
  fullScreenMoving, notClick, keyPopup, notEligible
};

const char* ReasonName(HoverReason value);
const char* TriggerName(HoverTrigger value);
const char* KindName(FocusWindowKind value);
const char* CoverName(PageCover value);
const char* HolderName(FocusHolder value);
const char* CoverViewName(CoverView value);
const char* CoverSizeName(CoverSize value);
const char* HealRefusalName(HealRefusal value);
inline bool Unseen(FocusWindowKind kind) { return static_cast<int32_t>(kind) < 3; }

struct HoverCheck {
  HoverReason reason = HoverReason::fine;
  bool appActive = false;
  bool runningActive = false;
  bool frontmost = false;
  FocusWindowKind keyWindow = FocusWindowKind::none;
  FocusWindowKind mainWindow = FocusWindowKind::none;
  PageCover cover = PageCover::none;
  FocusWindowKind coverWindow = FocusWindowKind::none;
  FocusHolder responder = FocusHolder::none;
  CoverView coverView = CoverView::none;
  CoverView coverClearView = CoverView::none;
  CoverSize coverSize = CoverSize::none;
  bool coverClear = false;
  bool preventKey = false;
  bool canKey = false;
  bool menuActive = false;
  bool windowKey = false;
  bool windowMain = false;
  bool overPage = false;
};

// A menu-like window found open: kind ("window", "panel", "menu", "sharing", "tooltip",
// "popover", "fullScreen", "velto", "other"), level ("normal", "floating", "raised", "popUp") and
// parent ("none", "browser", "other").
struct MenuWindowInfo {
  bool set = false;
  int32_t kind = 8;
  int32_t level = 0;
  int32_t parent = 0;
};
std::string MenuWindowName(const MenuWindowInfo& info);

struct Activation {
  bool appActive = false;
  bool runningActive = false;
  bool frontmost = false;
};

// Dev overrides (the hover probe's dev commands set them).
extern bool gDevHalfActive;
extern bool gDevMenuActive;

Activation CurrentActivation();
bool WindowFlag(const appkit::WindowRef& window, const std::string& key);
bool PreventsKey(const appkit::WindowRef& window);
bool MenuActive(const appkit::WindowRef& window);
bool IsBrowserWindow(const appkit::WindowRef& window);
bool Invisible(const appkit::WindowRef& window);
FocusWindowKind KindOf(const appkit::WindowRef& window, bool includeInvisible);
runtime::Class* PageClass();
// Whether a class is one of the page engine's, or the app's own (neither AppKit's nor the engine's).
bool FromEngineBundle(const runtime::Class& cls);
bool FromMainBundle(const runtime::Class& cls);
appkit::ViewRef PageAt(const appkit::WindowRef& window, appkit::NSPoint point);
appkit::ViewRef EnclosingPage(const appkit::ViewRef& view);
appkit::ViewRef HitAt(const appkit::WindowRef& window, appkit::NSPoint point);
bool PageIgnoresMove(const appkit::ViewRef& page, const appkit::WindowRef& window, appkit::NSPoint point);
FocusHolder HolderOf(const appkit::WindowRef& window);
bool ResponderLost(FocusHolder holder, bool windowIsKey);
PageCover CoverOf(const appkit::ViewRef& view);
CoverView CoverViewOf(const appkit::ViewRef& view);
appkit::ViewRef SeeThroughView(const appkit::ViewRef& view);
bool SeeThrough(const appkit::ViewRef& view);
CoverSize CoverSizeOver(const appkit::ViewRef& cover, const appkit::ViewRef& page);
bool MenuShown(const appkit::WindowRef& window, MenuWindowInfo* info = nullptr);
MenuWindowInfo DescribeMenuWindow(const appkit::WindowRef& menuWindow, const appkit::WindowRef& window);
HoverReason PageReason(HoverCheck& check, const appkit::WindowRef& window, appkit::NSPoint point,
                       const appkit::ViewRef& page, bool click);
HoverCheck Probe(const appkit::WindowRef& window, appkit::NSPoint point, bool click);
bool IsProblem(const HoverCheck& check, HoverTrigger trigger);
// The verdict line: tokens of the check and " at HH:mm:ss" (local time).
std::string DescribeCheck(const HoverCheck& check, HoverTrigger trigger);

}  // namespace velto_host::hover_probe
