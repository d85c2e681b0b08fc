// The paint probe of a page view (why a visible one may not paint) and the per-window paint
// watch built on it.
#include "host/page_view/paint_watch.h"

#include <cstdio>
#include <map>
#include <optional>

#include "host/consent_stamp.h"
#include "host/early_window.h"
#include "host/windows/window_controller.h"
#include "host/page_view/page_panes.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/window_sight.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace {

struct PaintWatch {
  bool sent = false;  // an unpainted episode was reported and hasn't cleared
  uint64_t generation = 0;
};

struct PaintWatches {
  std::map<const appkit::NSWindow*, std::pair<std::weak_ptr<appkit::NSWindow>, std::shared_ptr<PaintWatch>>> byWindow;
  std::optional<std::string> lastCheck, latestEpisode;
  unsigned long episodes = 0;
  bool watching = false;

  std::shared_ptr<PaintWatch> of(const appkit::WindowRef& window) {
    std::erase_if(byWindow, [](const auto& entry) { return entry.second.first.expired(); });
    auto it = byWindow.find(window.get());
    return it == byWindow.end() ? nullptr : it->second.second;
  }
};
PaintWatches& watches() {
  static auto* w = new PaintWatches();
  return *w;
}

const char* const kReasonNames[] = {"alpha 0",           "view hidden",      "page hidden", "page detached",
                                    "frame hold",        "stand-in lent",    "stand-in leaving", "veil"};

std::string reasonNames(uint8_t reasons) {
  std::string out;
  for (int bit = 0; bit < 8; ++bit)
    if (reasons & (1u << bit)) out += (out.empty() ? "" : ", ") + std::string(kReasonNames[bit]);
  return out.empty() ? "none" : out;
}

// AppKit's notifications carry their window; others may give only its address.
appkit::WindowRef windowOfNotification(const foundation::Notification& n) {
  if (auto w = std::dynamic_pointer_cast<appkit::NSWindow>(appkit::notificationSender(n))) return w;
  for (const auto& c : VeltoWindowController::all())
    if (auto w = c->coreWindow() ? c->coreWindow()->window() : nullptr; w && w.get() == n.object) return w;
  return nullptr;
}

void checkPainting(const appkit::WindowRef& window, const std::string& trigger, const VeltoConsentStamp& stamp) {
  auto controller = VeltoWindowController::forNSWindow(window);
  if (!controller || !controller->coreWindow() || controller->coreWindow()->window() != window) return;
  long views = 0, unpainted = 0;
  uint8_t reasons = 0;
  for (const auto& view : velto_web_view::LiveViews()) {
    if (view->window() != window || !view->visible()) continue;
    ++views;
    if (uint8_t r = view->paintProbeReasons()) {
      ++unpainted;
      reasons |= r;
    }
  }
  auto profile = controller->coreWindow()->activeProfile();
  bool seen = VeltoWindowSight::sees(window);
  bool visible = window->occlusionState() & appkit::NSWindowOcclusionStateVisible;
  bool overruled = VeltoWindowSight::seesOnlyThroughWindowServer(window);
  bool appActive = appkit::NSApplication::shared().isActive();
  long windows = 0;
  for (const auto& c : VeltoWindowController::all())
    if (c->coreWindow() && c->coreWindow()->window() && c->coreWindow()->window()->isVisible()) ++windows;
  std::string kind = profile && profile->offTheRecord() ? "private" : "regular";
  velto::Value::Object record{{"window", velto::Value(kind)},
                              {"trigger", velto::Value(trigger)},
                              {"seen", velto::Value(seen)},
                              {"occlusion", velto::Value(visible ? "visible" : "occluded")},
                              {"overruled", velto::Value(overruled)},
                              {"appActive", velto::Value(appActive)},
                              {"windows", velto::Value(int64_t(windows))},
                              {"views", velto::Value(int64_t(views))},
                              {"unpainted", velto::Value(int64_t(unpainted))},
                              {"reasons", velto::Value(int64_t(reasons))}};
  char line[512];
  std::snprintf(line, sizeof line,
                "%s window of %ld, trigger %s, seen %d, occlusion %s, overruled %d, app active %d, views %ld, "
                "unpainted %ld (%s)",
                kind.c_str(), windows, trigger.c_str(), seen, visible ? "visible" : "occluded", overruled, appActive,
                views, unpainted, reasonNames(reasons).c_str());
  auto& all = watches();
  all.lastCheck = line;
  auto watch = all.of(window);
  if (!watch) return;
  if (unpainted == 0) {
    watch->sent = false;
    return;
  }
  if (watch->sent) return;
  watch->sent = true;
  ++all.episodes;
  all.latestEpisode = line;
  VeltoEvents::emit("engine.windowUnpainted", velto::Value(stamp.onto(velto::Value(std::move(record)))));
}

}  // namespace

uint8_t VeltoWebView::paintProbeReasons() const {
  uint8_t reasons = 0;
  if (alphaValue() <= 0.01) reasons |= 1;
  if (isHiddenOrHasHiddenAncestor()) reasons |= 2;
  appkit::ViewRef page = tab_ ? appkit::ViewRef(tab_->view()) : nullptr;
  if (page && page->isHiddenOrHasHiddenAncestor()) reasons |= 4;
  if (!page || page->superview().get() != this) reasons |= 8;
  if (frameHold_.awaiting) reasons |= 16;
  if (!standIn_.lentTo.expired() || standIn_.tab || !standIn_.page.expired()) reasons |= 32;
  if (standIn_.leaving) reasons |= 64;
  if (tab_ && VeltoEarlyWindow::veils(tab_)) reasons |= 128;
  return reasons;
}

namespace velto_host {

void WatchPainting() {
  auto& all = watches();
  if (all.watching) return;
  all.watching = true;
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto schedule = [](const char* trigger) {
    return [trigger](const foundation::Notification& n) {
      if (auto w = windowOfNotification(n)) SchedulePaintCheck(w, trigger, 0.5);
    };
  };
  center.addObserver("VeltoWindowSeenDidChange", nullptr, schedule("seen"));
  center.addObserver(appkit::NSWindowDidBecomeKeyNotification, nullptr, schedule("key"));
  center.addObserver(appkit::NSWindowDidResignKeyNotification, nullptr, schedule("key"));
  center.addObserver(appkit::NSWindowWillCloseNotification, nullptr, [](const foundation::Notification& n) {
    if (auto w = windowOfNotification(n)) watches().byWindow.erase(w.get());
  });
}

void SchedulePaintCheck(const appkit::WindowRef& window, const std::string& trigger, double delay) {
  if (!window || !VeltoWindowController::forNSWindow(window)) return;
  auto& all = watches();
  auto watch = all.of(window);
  if (!watch) {
    watch = std::make_shared<PaintWatch>();
    all.byWindow[window.get()] = {window, watch};
  }
  uint64_t generation = ++watch->generation;
  auto stamp = VeltoConsentStamp::begin();
  dispatch::Queue::main().after(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(delay)),
                                [weak = std::weak_ptr<appkit::NSWindow>(window), trigger, stamp, generation] {
                                  auto w = weak.lock();
                                  auto watch = w ? watches().of(w) : nullptr;
                                  if (watch && watch->generation == generation) checkPainting(w, trigger, stamp);
                                });
}

void CheckPaintingAfterProfileSwitch(const appkit::WindowRef& window) { SchedulePaintCheck(window, "profileSwitch", 1.5); }

std::string PaintProbeLine() {
  const auto& all = watches();
  std::string line = "paint last check " + all.lastCheck.value_or("not checked") + "\npaint unpainted episodes " +
                     std::to_string(all.episodes);
  if (all.latestEpisode) line += ", latest: " + *all.latestEpisode;
  return line;
}

namespace testing {
void ResetPaintWatch() {
  auto& all = watches();
  all.byWindow.clear();
  all.lastCheck.reset();
  all.latestEpisode.reset();
  all.episodes = 0;
}
}  // namespace testing

}  // namespace velto_host
