// The launch's early decisions: the early window of the last session's focused window (once the
// engine runs and AppKit finished launching) and the launch tab (when the UI's script starts).
#include "host/early_window_start.h"

#include "base/log.h"
#include "host/bootstrap_delegate.h"
#include "host/data_folders.h"
#include "host/early_window.h"
#include "host/host_globals.h"
#include "host/launch_config.h"
#include "host/launch_sequence.h"
#include "host/neighbours/tab_parking.h"
#include "host/neighbours/tab_registry.h"
#include "host/profiles.h"
#include "host/saved_session.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"

using velto::Value;

namespace velto_host {

namespace {

const Value& member(const Value::Object& object, const char* key) {
  const Value* v = object.find(key);
  return v ? *v : Value::null();
}

bool truthOf(const Value& v) { return v.isBool() ? v.asBool() : v.asDouble() != 0; }

// A window that may be shown early: not private, a plain browser window, with a frame and the
// launch tab among its tabs, which no split holds.
bool qualifies(const VeltoSavedSession& session, const Value::Object& window, const std::string& launchTab) {
  const Value* incognito = window.find("incognito");
  if (incognito && (!(incognito->isNumber() || incognito->isBool()) || truthOf(*incognito))) return false;
  if (window.contains("kind") || !member(window, "frame").isArray()) return false;
  const Value& tabIds = member(window, "tabIds");
  if (!tabIds.isArray()) return false;
  bool holds = false;
  for (const auto& id : tabIds.asArray()) holds = holds || id == Value(launchTab);
  if (!holds) return false;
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
  return (dark.isNumber() || dark.isBool()) && truthOf(dark) == DarkAppearance();
}

bool LaunchTabSwitchedOff() { return !VeltoLaunchConfig::shared().switchOn("launchTab"); }

bool OnboardingPending(const std::string& folder) {
  auto document = VeltoSavedDocument::read("onboarding.json", folder, 0, 1);
  if (!document) return false;
  const Value& completed = member(*document, "completedAt");
  if (completed.isNumber() && completed.asDouble() > 0) return false;
  return member(*document, "startedAt").isNumber();
}

void StartEarlyWindow() {
  auto& sequence = VeltoLaunchSequence::shared();
  std::string folder = AppDataDirectory();
  bool hidden = appkit::NSApplication::shared().isHidden();
  bool links = gBootstrap && !gBootstrap->urls().empty();
  auto finish = [] { VeltoEarlyWindow::discardPrefetch(); };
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
  if (!LoadedProfile(*session->launchTabProfile())) {
    log("the launch tab's profile isn't loaded");
    return finish();
  }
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
  VeltoWebView::startLaunchTab(*session->launchTabId(), *session->launchTabURL(), *session->launchTabProfile());
  if (shown)
    if (auto tab = VeltoTabParking::launchTab()) VeltoEarlyWindow::attachPage(tab, *session->launchTabId());
  finish();
}

void StartLaunchTab() {
  // Reaching the milestone runs its waiters first: the links that arrived at launch start before
  // the launch tab.
  VeltoLaunchSequence::shared().reach(VeltoLaunchSequence::LaunchTabStarted);
  auto session = VeltoSavedSession::readFrom(AppDataDirectory());
  if (session && session->launchTabId()) {
    VeltoWebView::startLaunchTab(*session->launchTabId(), *session->launchTabURL(), *session->launchTabProfile());
    if (auto tab = VeltoTabParking::launchTab()) VeltoEarlyWindow::attachPage(tab, *session->launchTabId());
  }
  velto::log::line("[veltocore] ", "launch tab started");
}

}  // namespace velto_host
