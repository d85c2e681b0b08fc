// The shell's one registry of the windows the UI opens, by app window id: it opens and adopts
// them, keeps them invisible until the UI's content drew, places them, answers and applies the
// UI's frame, zoom and full-screen requests, reports their frames and full-screen changes on
// "onWindowEvent", decides which window takes the keyboard and how windows close, and answers the
// Dock's reopen. Main thread only; split by concern over window_manager_*.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/window.h"
#include "shell/declared_records.h"
#include "shell/windows/managed_window.h"

class FullScreenRestore;
class LinkActivationOrder;
class LeavingOverPiP;
class RiredoLandingFit;

struct PendingOpen {
  std::string id;
  shell::OpenWindowOptions options;
};

// The motion a window enters and leaves with (seconds and scale factors).
struct MotionStyle {
  double enterDuration, exitDuration, enterScale, exitScale;
  static MotionStyle browser() { return {0.25, 0.18, 0.98, 0.99}; }
  static MotionStyle small() { return {0.2, 0.15, 0.97, 0.985}; }
  static MotionStyle burst() { return {0.5, 0.18, 0.3, 0.99}; }
};

class WindowManager {
 public:
  static WindowManager& shared();

  // --- The registry and its queries.
  appkit::WindowRef window(const std::string& id) const;
  ManagedWindowRef record(const std::string& id) const;
  ManagedWindowRef recordOf(const appkit::NSWindow* window) const;
  std::optional<WindowKind> kind(const appkit::WindowRef& window) const;
  bool isFullScreen(const std::string& id) const;
  void whenRevealed(const std::string& id, std::function<void()> callback);
  std::optional<WindowKind> keyWindowKind() const;
  appkit::WindowRef keyBrowserWindow() const;
  bool anyIncognitoWindow() const;
  appkit::WindowRef closableWindow() const;
  std::vector<std::string> ids() const;
  static void identify(const appkit::WindowRef& window, const std::string& id, WindowKind kind);
  static void relayoutRoot(const appkit::WindowRef& window);
  // The accessibility identifier `identify` gave a browser window ("" for none).
  static std::string accessibilityIdentifier(const appkit::WindowRef& window);

  // --- Opening and revealing.
  void open(const std::string& id, const shell::OpenWindowOptions& options, bool focus);
  void setShown(const std::string& id, bool shown, bool burst);
  void revealHeld(const std::optional<std::string>& id);
  void setTitle(const std::string& id, const std::string& title);
  void adopt(const appkit::WindowRef& from, const appkit::WindowRef& to);
  void dropPending() { pending_.clear(); }
  const std::vector<PendingOpen>& pending() const { return pending_; }

  // --- Placement, geometry and frame reports. The geometry record, or null for an id not held.
  velto::Value geometry(const std::string& id) const;
  velto::Value setFrame(const std::string& id, const appkit::NSRect& frame);
  velto::Value setZoomed(const std::string& id, bool on);
  void moveToSavedDisplay(const std::string& id);
  void flushFrameReports();
  void flushFrameReport(const appkit::WindowRef& window);
  static bool isUsable(const appkit::NSRect& rect);
  // The frame autosave name of a settings or import window: "Velto" and the capitalised kind.
  static std::string auxFrameName(WindowKind kind);
  static appkit::ScreenRef screenHolding(const appkit::NSRect& rect);
  std::map<std::string, std::pair<appkit::NSPoint, bool>>& lightsCenters() { return lightsCenters_; }
  std::map<std::string, appkit::NSSize>& hostFitSizes() { return hostFitSizes_; }
  const std::optional<std::string>& lastFrame() const { return lastFrame_; }

  // --- Key window, closing and Dock reopen.
  void focus(const std::string& id);
  void close(const std::string& id);
  void animateClose(const std::string& id, const std::optional<std::string>& after, std::function<void()> done);
  bool closeForeignKeyWindow();
  void reopenFromDock();
  bool windowShouldClose(const appkit::WindowRef& window);
  appkit::WindowRef nextKeyWindow(const appkit::WindowRef& after) const;

  // --- Full screen.
  void setFullScreen(const std::string& id, bool on, std::function<void(velto::Value)> done);
  // Did-enter and did-exit notifications of registered windows (also made up by the shell).
  void fullScreenChanged(const appkit::NSNotification& notification);
  FullScreenRestore& fullScreenRestore();

  LinkActivationOrder& linkActivation();
  LeavingOverPiP& leaving();

  // Back to an empty registry (tests): forgets every record without closing its window.
  static void resetForTesting();

 private:
  WindowManager();
  static const void* accessibilityIdentifierKey();
  friend class WindowManagerAccess;

  // Opening.
  void openAux(const std::string& id, WindowKind kind, const std::string& title);
  void openIntroCover(const std::string& id, const std::optional<std::string>& over);
  void show(const ManagedWindowRef& record, const shell::OpenWindowOptions& options, bool focus);
  void reveal(const ManagedWindowRef& record);
  void contentAppeared(const ManagedWindowRef& record, const appkit::ViewRef& root);
  void openPending(const std::string& behind);
  void riredoSetup(const ManagedWindowRef& record, const std::optional<std::string>& returnTo, bool atOpen);
  void focusOnReveal(const std::weak_ptr<ManagedWindow>& weak, const appkit::WindowRef& window);

  // Placement and reports.
  void place(const appkit::WindowRef& window, const std::optional<appkit::NSRect>& frame,
             const std::optional<std::string>& display);
  void placeSmall(const appkit::WindowRef& window, const std::string& id, appkit::NSSize size,
                  const std::optional<appkit::NSPoint>& pointer);
  void fitToLanding(const ManagedWindowRef& record, std::optional<std::pair<appkit::NSSize, appkit::NSRect>> placement);
  velto::Value marked(velto::Value geometry, const char* key, const char* value) const;
  void observe(const appkit::WindowRef& window, const char* name, std::function<void(const appkit::WindowRef&)> handler);
  void stopObserving(const appkit::NSWindow* window);
  void observeDelegateNotifications(const appkit::WindowRef& window);
  void observeFrame(const appkit::WindowRef& window);
  void frameChanged(const appkit::WindowRef& window, bool endOfLiveResize);
  void sizeChanged(const appkit::WindowRef& window);
  void reportFrame(const appkit::WindowRef& window);
  void cancelReports(const appkit::NSWindow* window);
  void auxFrameChanged(const appkit::WindowRef& window);
  void saveAuxFrame(const appkit::WindowRef& window);

  // Key window and closing.
  void windowWillClose(const appkit::WindowRef& window);
  void windowDidBecomeKey(const appkit::WindowRef& window);
  void appDidBecomeActive();
  void focusBrowserPastPiP();
  void forget(const ManagedWindowRef& record);
  void runExit(const ManagedWindowRef& record);
  void unregister(const std::string& id);

  // Full screen.
  void fullScreenWillChange(const appkit::WindowRef& window, bool entering);
  void screenChanged(const appkit::WindowRef& window);
  void sendFullScreen(const appkit::WindowRef& window, const std::string& id, bool on);
  bool inFullScreen(const ManagedWindowRef& record) const;

  std::map<std::string, ManagedWindowRef> managed_;
  std::vector<PendingOpen> pending_;
  std::map<std::string, std::pair<appkit::NSPoint, bool>> lightsCenters_;
  std::map<std::string, appkit::NSSize> hostFitSizes_;
  std::map<std::string, std::shared_ptr<RiredoLandingFit>> landingFits_;
  std::set<const appkit::NSWindow*> unreportedFrames_;
  std::set<std::string> heldHidden_;
  std::weak_ptr<appkit::NSWindow> lastPlaced_;
  std::weak_ptr<appkit::NSWindow> lastKeyBrowser_;
  std::optional<std::string> lastFrame_;
  std::unique_ptr<LinkActivationOrder> linkActivation_;
  std::unique_ptr<LeavingOverPiP> leaving_;
  std::unique_ptr<FullScreenRestore> fullScreen_;
  // Per window: the observations of its notifications, and its scheduled reports and saves.
  std::map<const appkit::NSWindow*, std::vector<uint64_t>> observations_;
  struct Scheduled {
    uint64_t move = 0, resize = 0, save = 0;
  };
  // Reports the window's frame after the delay unless the slot's next change came first.
  void reportFrameLater(const appkit::WindowRef& window, uint64_t Scheduled::*slot, std::chrono::milliseconds delay);
  std::map<const appkit::NSWindow*, Scheduled> scheduled_;
  uint64_t nextSchedule_ = 1;
  bool hostHandlersInstalled_ = false;
};
