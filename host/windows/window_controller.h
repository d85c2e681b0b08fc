// The one controller of each engine browser window the app keeps: the engine window's delegate,
// which turns the engine's news about the window's tabs, full screen, prompts, closing and keys
// into page events, "extensions.tabs" announcements, tab-strip changes, popups and reserved keys.
// It also keeps the process-wide registry from AppKit window to controller, the engine-made
// windows awaiting the UI's claim, the stray windows and one standalone window per profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/engine/profile.h"
#include "platform/engine/tab.h"
#include "platform/engine/window.h"
#include "platform/foundation/notification_center.h"
#include "platform/runtime/object.h"

class VeltoWebView;

class VeltoWindowController : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  // Keeps the engine window; it becomes the window's delegate once registered (attach).
  explicit VeltoWindowController(engine::EngineWindowRef window);
  ~VeltoWindowController() override;

  // Every registered controller whose window is still open, in registration order.
  static std::vector<std::shared_ptr<VeltoWindowController>> all();
  static std::shared_ptr<VeltoWindowController> forNSWindow(const appkit::WindowRef& window);
  // Registers the controller under the window (kept as long as the window is open) and makes it
  // its engine window's delegate, observing the window's close.
  static void attach(const appkit::WindowRef& window, std::shared_ptr<VeltoWindowController> controller);
  // A new registered stray window (800 x 600) for tabs without a window of the UI; null when the
  // engine gives it no AppKit window.
  static std::shared_ptr<VeltoWindowController> strayWindowForProfile(const engine::ProfileRef& profile);
  // A new app-dressed window (1360 x 860) the engine wants on its own, awaiting the UI's claim by
  // its token for 20 s; then it turns stray.
  static std::shared_ptr<VeltoWindowController> chromeMadeWindowForProfile(const engine::ProfileRef& profile);
  static std::shared_ptr<VeltoWindowController> claimChromeMadeWindow(const std::string& token);
  // The profile's one standalone window (internal for the engine), made on demand.
  static std::shared_ptr<VeltoWindowController> standaloneWindowForProfile(const engine::ProfileRef& profile);
  // A page view of an app window, front to back, that can open a tab for the profile: one shown
  // with a tab of the profile, else the first with any tab; null for a private profile without a
  // shown one.
  static std::shared_ptr<VeltoWebView> hostingViewForProfile(const engine::ProfileRef& profile);
  static std::shared_ptr<VeltoWindowController> holding(const engine::TabRef& tab);
  // Whether the user sees the window (windows without a controller, stray and standalone ones
  // count as seen).
  static bool userSees(const appkit::WindowRef& window);
  static void reconsiderSightOf(const appkit::WindowRef& window);
  static bool userSeesOnlyThroughWindowServer(const appkit::WindowRef& window);
  static void resetForTesting();

  std::shared_ptr<VeltoWebView> viewFor(const engine::TabRef& tab) const;
  std::shared_ptr<VeltoWebView> anyShownViewForProfile(const engine::ProfileRef& profile) const;
  std::shared_ptr<VeltoWebView> anyView() const;
  // A page view is about to close the tab: the engine's next activation meanwhile isn't its own.
  void noteClosing(const engine::TabRef& tab);
  bool appChanging() const;
  void stopAwaitingApp();
  void announceChromeMadeTab(const engine::TabRef& tab, int tries);

  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }
  // The UI's root view: the one set by the window host, else the engine host view's embedded one.
  appkit::ViewRef root() const;
  void setRoot(const appkit::ViewRef& root) { rootView = root; }
  const std::string& appWindowId() const { return appWindowId_; }
  void setAppWindowId(const std::string& id) { appWindowId_ = id; }
  bool stray() const { return strayWindow; }
  bool standalone() const { return standaloneWindow; }
  // The engine window is one of the engine's own.
  bool internal() const { return coreWindow_ && coreWindow_->internal(); }
  bool awaitingApp() const { return awaitingApp_; }
  const std::string& chromeToken() const { return chromeToken_; }
  int64_t hostChanges = 0;

  // Set by the code that makes the controller.
  appkit::ViewRef rootView;
  bool standaloneWindow = false;
  bool strayWindow = false;

 private:
  void becomeDelegate(const appkit::WindowRef& window);
  void didInsertTab(const engine::TabRef& tab, const engine::TabRef& opener, const std::string& disposition);
  void didRemoveTab(const engine::TabRef& tab);
  void didActivateTab(const engine::TabRef& tab);
  void didChangeFullscreen(const engine::TabRef& tab, bool on);
  bool preHandleKeyEvent(const appkit::EventRef& event);
  bool handleKeyEvent(const appkit::EventRef& event);
  void retryPages();

  engine::EngineWindowRef coreWindow_;
  std::string appWindowId_;
  std::vector<std::weak_ptr<engine::ZozuvIzirTab>> closing_;
  std::string chromeToken_;
  bool awaitingApp_ = false;
  bool showInactive_ = false;
  bool announced_ = false;
  std::weak_ptr<engine::ZozuvIzirTab> chromeActive_;
  bool delegateSet_ = false;
  foundation::NotificationCenter::ObserverToken willCloseObserver_ = 0;
};

namespace velto_window {

// The registry: every open window with its controller.
std::vector<std::pair<appkit::WindowRef, std::shared_ptr<VeltoWindowController>>> Controllers();

}  // namespace velto_window
