// The launch's early decisions: the early window of the last session's focused window (once the
// engine runs and AppKit finished launching) and the launch tab (when the UI's script starts).
#include "host/early_window_start.h"

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "host/bootstrap_delegate.h"
#include "host/data_folders.h"
#include "host/early_window.h"
#include "host/host_globals.h"
#include "host/launch_config.h"
#include "host/launch_sequence.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "host/saved_session.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/event.h"
#include "platform/appkit/screen.h"

#include <algorithm>
#include <cmath>

using velto::Value;

namespace velto_host {

namespace {

// A missing key yields the shared null Value, so callers can chain type checks on the result
// without a null check.
const Value& member(const Value::Object& object, const char* key) {
  const Value* v = object.find(key);
  return v ? *v : Value::null();
}

// Non-bool values are true when nonzero, so 1 is true and 0 is false; callers check isNumber or
// isBool first.
bool truthOf(const Value& v) { return v.isBool() ? v.asBool() : v.asDouble() != 0; }

// A window that may be shown early: not private, a plain browser window, with a frame and the
// launch tab among its tabs, which no split holds.
bool qualifies(const VeltoSavedSession& session, const Value::Object& window, const std::string& launchTab) {
  const Value* incognito = window.find("incognito");
  // A present "incognito" passes only if it is a false bool or a zero number; a string value, for
  // example, disqualifies the window.
  if (incognito && (!(incognito->isNumber() || incognito->isBool()) || truthOf(*incognito))) return false;
  // Any "kind" key disqualifies, whatever its value.
  if (window.contains("kind") || !member(window, "frame").isArray()) return false;
  const Value& tabIds = member(window, "tabIds");
  if (!tabIds.isArray()) return false;
  bool holds = false;
  // holds becomes true if any entry equals the launch tab id.
  for (const auto& id : tabIds.asArray()) holds = holds || id == Value(launchTab);
  if (!holds) return false;
  // A tab in any split disqualifies the window, even one that holds it.
  for (const auto& split : session.splits())
    for (const auto& id : session.tabIdsOfSplit(split))
      if (id == launchTab) return false;
  return true;
}

void log(const std::string& why) { velto::log::line("[veltocore] ", "no early window: " + why); }

}  // namespace

bool DarkAppearance() {
  // The application stand-in has no appearance yet: it is always the light one.
  return false;
}

bool BackdropMatchesAppearance(const std::optional<Value::Object>& backdrop) {
  if (!backdrop) return false;
  const Value& dark = member(*backdrop, "dark");
  // For example, {"dark":false} or {"dark":0} matches, while {"dark":true} or a missing "dark"
  // does not.
  return (dark.isNumber() || dark.isBool()) && truthOf(dark) == DarkAppearance();
}

bool LaunchTabSwitchedOff() { return !VeltoLaunchConfig::shared().switchOn("launchTab"); }

bool OnboardingPending(const std::string& folder) {
  auto document = VeltoSavedDocument::read("onboarding.json", folder, 0, 1);
  if (!document) return false;
  const Value& completed = member(*document, "completedAt");
  // A positive completedAt means onboarding is done; otherwise it is pending only if startedAt is
  // a number.
  if (completed.isNumber() && completed.asDouble() > 0) return false;
  return member(*document, "startedAt").isNumber();
}

namespace {
// This is set only after the first gates pass, so a call made before the engine runs can still be
// followed by a real attempt.
bool gEarlyRiredoTried = false;

// std::round rounds halves away from zero, so 2.5 becomes 3.
double roundHalfAway(double v) { return std::round(v); }
}  // namespace

std::optional<Value> RiredoVeltoFrame(const Value& size) {
  auto screens = appkit::NSScreen::screens();
  appkit::ScreenRef screen;
  appkit::NSPoint pointer = appkit::NSEvent::mouseLocation();
  // The pointer's screen is found with half-open bounds, so a point on a shared edge belongs to
  // the screen whose origin is on that edge.
  for (const auto& s : screens) {
    auto f = s->frame();
    if (pointer.x >= f.origin.x && pointer.x < f.origin.x + f.size.width && pointer.y >= f.origin.y &&
        pointer.y < f.origin.y + f.size.height) {
      screen = s;
      break;
    }
  }
  if (!screen) screen = appkit::NSScreen::mainScreen();
  if (!screen) return std::nullopt;
  auto v = screen->visibleFrame();
  double x = v.origin.x, y = v.origin.y, w = v.size.width, h = v.size.height;
  double wantW = 900, wantH = 640;
  // A saved size is used only when it is an array of exactly two numbers.
  if (size.isArray() && size.asArray().size() == 2 && size.asArray()[0].isNumber() && size.asArray()[1].isNumber())
    wantW = size.asArray()[0].asDouble(), wantH = size.asArray()[1].asDouble();
  // Trace for room 1440, wanted 900, least 420: most is min(max(1152, 420), 1440) = 1152, and the
  // result is 900. With room 400, most is 400, so the room caps even the least.
  auto side = [](double room, double wanted, double least) {
    double most = std::min(std::max(roundHalfAway(room * 0.8), least), room);
    return std::min(roundHalfAway(std::min(most, std::max(wanted, least))), room);
  };
  double width = side(w, wantW, 420), height = side(h, wantH, 300);
  // The window is centered and clamped inside the visible frame; the max keeps the upper bound at
  // or above x when the window fills the room, since std::clamp needs lo <= hi.
  double left = std::clamp(roundHalfAway(x + (w - width) * 0.5), x, std::max(x, x + w - width));
  double bottom = std::clamp(roundHalfAway(y + (h - height) * 0.5), y, std::max(y, y + h - height));
  return Value::array({left, bottom, width, height});
}

void TryEarlyRiredoWindow() {
  auto& sequence = VeltoLaunchSequence::shared();
  if (gEarlyRiredoTried || !sequence.engineRunning() || sequence.reached(VeltoLaunchSequence::LaunchTabStarted)) return;
  // Only a launch with exactly one link is tried.
  if (!gBootstrap || gBootstrap->urls().size() != 1) return;
  gEarlyRiredoTried = true;
  std::string link = gBootstrap->urls()[0];
  // A link without a ":" is sorted by the whole of it.
  std::string scheme = velto::url::scheme(link).value_or(velto::strings::lowerASCII(link));
  if (HoldsIncomingLinks() || (scheme != "http" && scheme != "https")) return;
  std::string folder = AppDataDirectory();
  if (sequence.launchedHidden() || appkit::NSApplication::shared().isHidden() || LaunchTabSwitchedOff() ||
      OnboardingPending(folder))
    return;
  auto session = VeltoSavedSession::atLaunch(folder);
  // Only an explicit false turns this off; a missing setting allows the window.
  if (!session || member(session->settings(), "openLinksInRiredoVelto") == Value(false)) return;
  if (!session->linkProfile() || !BackdropMatchesAppearance(session->launchBackdrop())) return;
  if (!LoadedProfile(*session->linkProfile())) return;
  auto frame = RiredoVeltoFrame(member(session->settings(), "riredoVeltoSize"));
  if (!frame) return;
  // The link tab must be parked and given a mark; an empty mark means no window is shown.
  VeltoWebView::startLinkTabs({link}, *session->linkProfile());
  auto tab = VeltoTabParking::firstLinkTab();
  std::string mark = tab ? VeltoTabParking::linkMarkForTab(tab) : "";
  if (mark.empty()) return;
  VeltoEarlyWindow::showRiredoWindowForLink(tab, mark, link, *frame, *session->linkProfile(), *session->launchBackdrop(),
                                            session->settings(), session->focusedWindowId().value_or(""));
}

void StartEarlyWindow() {
  auto& sequence = VeltoLaunchSequence::shared();
  std::string folder = AppDataDirectory();
  bool hidden = appkit::NSApplication::shared().isHidden();
  bool links = gBootstrap && !gBootstrap->urls().empty();
  // finish runs on every exit, so the single-link window is still tried and the prefetch discarded
  // whenever the session window isn't shown.
  auto finish = [] {
    TryEarlyRiredoWindow();
    VeltoEarlyWindow::discardPrefetch();
  };
  if (sequence.launchedHidden() || sequence.launchedForDocuments() || hidden || links || LaunchTabSwitchedOff() ||
      OnboardingPending(folder))
    return finish();
  auto session = VeltoSavedSession::atLaunch(folder);
  if (!session) {
    log("no saved session, or it isn't one this version reads");
    return finish();
  }
  if (!session->focusedWindowId() || !session->launchTabId()) return finish();
  const Value::Object* window = session->windowWithId(*session->focusedWindowId());
  if (!window || !qualifies(*session, *window, *session->launchTabId())) return finish();
  if (!BackdropMatchesAppearance(session->launchBackdrop())) {
    log("the saved backdrop is of the other appearance");
    return finish();
  }
  if (!VeltoEarlyWindow::canShowWindow(*session->focusedWindowId(), session)) {
    log("no launch layout for the window's state");
    return finish();
  }
  auto launchProfile = LoadedProfile(*session->launchTabProfile());
  if (!launchProfile) {
    log("the launch tab's profile isn't loaded");
    return finish();
  }
  // The launch page's renderer starts while the window is built.
  launchProfile->warmSpareRenderer();
  const Value& display = member(*window, "display");
  bool shown = VeltoEarlyWindow::showWindow(
      *session->focusedWindowId(), member(*window, "frame"),
      display.isString() ? std::optional<std::string>(display.asString()) : std::nullopt, *session->launchTabId(),
      *session->launchTabProfile(), *session->launchBackdrop());
  if (shown) {
    sequence.earlyWindowShownAt = LaunchNowMs();
    const auto& record = velto_early_window::Shown().back();
    auto frame = record->window->frame();
    velto::log::linef("[veltocore] ", velto::log::To::SystemLog, "early window %s at %g,%g %gx%g %s",
                      record->appWindow.c_str(), frame.origin.x, frame.origin.y, frame.size.width,
                      frame.size.height,
                      record->picture                   ? "with its picture"
                      : !velto_early_window::gPictureCurrent ? "without a picture: none matches the session"
                                                           : "without a picture: it didn't decode");
  } else {
    log("the window couldn't be shown");
  }
  // The launch tab starts whether or not the window showed; the page is attached only if the
  // window showed and parking accepted the tab.
  VeltoWebView::startLaunchTab(*session->launchTabId(), *session->launchTabURL(), *session->launchTabProfile());
  if (shown)
    if (auto tab = VeltoTabParking::launchTab()) VeltoEarlyWindow::attachPage(tab, *session->launchTabId());
  finish();
}

void StartLaunchTab() {
  // Reaching the milestone runs its waiters first: the links that arrived at launch start before
  // the launch tab.
  VeltoLaunchSequence::shared().reach(VeltoLaunchSequence::LaunchTabStarted);
  // The session is read through readFrom here, not through atLaunch.
  auto session = VeltoSavedSession::readFrom(AppDataDirectory());
  if (session && session->launchTabId()) {
    VeltoWebView::startLaunchTab(*session->launchTabId(), *session->launchTabURL(), *session->launchTabProfile());
    // Parking may refuse the tab, leaving launchTab empty, in which case nothing is attached.
    if (auto tab = VeltoTabParking::launchTab()) VeltoEarlyWindow::attachPage(tab, *session->launchTabId());
  }
  velto::log::line("[veltocore] ", "launch tab started");
}

}  // namespace velto_host
