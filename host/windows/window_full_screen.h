// Page full screen and window sight, one object per engine window: a page's full-screen change is
// told to the UI once the page has drawn in its new state, the app window goes into full screen
// for the page (and out again only when it went in for it) with the shown pages covered by still
// pictures until they have drawn at the new size; and whether the user sees the window, from
// AppKit's occlusion, the app's activity, full screen and settling transitions, the window server's
// list when AppKit can't be trusted, posted as "VeltoWindowSeenDidChange". Background and test
// instances act full screen and occlusion out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/page_view/page_cover.h"
#include "platform/appkit/window.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"

class VeltoWindowFullScreen : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // The window's object, made when absent and `create`; null without an AppKit window.
  static std::shared_ptr<VeltoWindowFullScreen> ofWindow(const engine::EngineWindowRef& core, bool create);
  explicit VeltoWindowFullScreen(const engine::EngineWindowRef& core);
  ~VeltoWindowFullScreen() override;

  // The engine reported the page's change; tell runs once the UI may learn of it (the latest of
  // quick changes only).
  void tabFullScreen(const engine::TabRef& tab, bool on, std::function<void()> tell);
  bool seen() const { return seen_; }
  bool seenOnlyByWindowServer() const { return seen_ && overruled_; }
  void reconsiderSight();
  bool pageFullScreen() const { return tab_.lock() != nullptr; }
  bool enteredForPage() const { return entered_; }
  bool transitioning() const { return transitioning_; }
  long covers() const;
  bool covered() const { return covers() > 0; }
  engine::TabRef probedTab() const;
  velto::Value state() const;

 private:
  void observe();
  void appActivated(bool active);
  void windowDid(const std::string& name);
  bool windowVisible();
  bool occlusionActed() const;
  bool wantsWindowServer();
  void watchWindowServer();
  void updateSeen();
  void settled(bool entered, bool ours);
  void sync();
  std::vector<engine::TabRef> shownTabs(const engine::TabRef& tab, bool entering) const;
  void coverThenToggle(const engine::TabRef& tab, bool entering);
  void toggle(bool entering);
  bool pageDrew(const engine::TabRef& tab, bool entering);
  void uncoverWhenDrawn();
  void uncoverAll();
  appkit::WindowRef window() const;
  std::weak_ptr<VeltoWindowFullScreen> weakSelf();

  std::weak_ptr<engine::ZozuvIzirWindow> core_;
  std::weak_ptr<engine::ZozuvIzirTab> tab_, leftTab_, lastTab_;
  bool entered_ = false;
  int64_t asked_ = 0;
  bool transitioning_ = false, ours_ = false, settling_ = false, seen_ = true, closed_ = false;
  std::vector<foundation::NotificationCenter::ObserverToken> observers_;
  int64_t waitingFor_ = 0;
  uint64_t wait_ = 0;
  bool askedWait_ = false, drew_ = false, inPageDrew_ = false;
  int64_t telling_ = 0;
  std::vector<VeltoPageCover::Cover> covers_;
  uint64_t coverTurn_ = 0;
  bool picturing_ = false, overruled_ = false, overruleChanged_ = false, watchingWindowServer_ = false,
       leftApp_ = false;
};

namespace velto_window {

// NO for none; YES in full screen, acted or not.
bool IsWindowFullScreen(const appkit::WindowRef& window);
// Whether the window carries an acted full screen; clearing forgets it.
bool IsActedFullScreen(const appkit::WindowRef& window);
void ClearActedFullScreen(const appkit::WindowRef& window);
// Acts a full-screen transition of the engine window lasting `seconds` (background and test
// instances).
void ActWindowFullScreen(const engine::EngineWindowRef& core, bool enter, double seconds);
// Acts the window visible (true), occluded (false) or lets AppKit answer again (none).
void ActOcclusion(const appkit::WindowRef& window, std::optional<bool> visible);
void ActWindowServer(const appkit::WindowRef& window, bool shown);
// The full-screen changes the engine reported per tab.
uint64_t FullScreenChangesOf(const engine::TabRef& tab);
void NoteFullScreenChange(const engine::TabRef& tab);
// The acted transition's length and the acted occlusion gap (none: no gap), in seconds.
double& ActedTransition();
std::optional<double>& ActedOcclusionGap();

}  // namespace velto_window

namespace velto_host {

// The background guards' toggle in place of AppKit's: logged, then acted out.
void ActToggleFullScreen(const appkit::WindowRef& window);

}  // namespace velto_host

namespace velto_window_sight {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
// The area of the part of target that lies on some area rectangle and under no covering one.
double VisibleArea(const Rect& target, const std::vector<Rect>& covering, const std::vector<Rect>& areas);

}  // namespace velto_window_sight
