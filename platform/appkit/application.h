// The application: its delegate (launching, links opened from other apps, quitting with a later
// answer, reopening, the Dock menu, activation and hiding), its windows in screen order, the main
// menu, local and global event monitors and the delivery of posted events. Delegate callbacks
// are optional and reached through the object runtime.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/window.h"

namespace appkit {

class NSDockTile;
class NSImage;

enum class NSApplicationTerminateReply : int { cancel = 0, now = 1, later = 2 };

inline constexpr const char* NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline constexpr const char* NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";
enum class NSApplicationActivationPolicy : long { regular = 0, accessory = 1, prohibited = 2 };

// The Apple event being handled, as far as launch code reads it: its class and id, the
// enumerated parameters it carries (four-character codes as numbers) and the sender's attributes:
// its audit token ('tokn', 32 bytes, the process id in the 32-bit word at byte 20) and its
// process id ('spid').
struct NSAppleEventDescriptor {
  uint32_t eventClass = 0;
  uint32_t eventID = 0;
  std::vector<std::pair<uint32_t, uint32_t>> enumParameters;
  std::optional<std::vector<uint8_t>> senderAuditToken;
  std::optional<int32_t> senderProcessID;
  std::optional<uint32_t> enumParameter(uint32_t keyword) const;
};
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

namespace sel {
inline constexpr runtime::Selector<void()> finishLaunching{"finishLaunching"};
inline constexpr runtime::Selector<void(const runtime::Id&)> terminate{"terminate:"};
inline constexpr runtime::Selector<bool()> isActive{"isActive"};
inline constexpr runtime::Selector<WindowRef()> keyWindow{"keyWindow"};
inline constexpr runtime::Selector<void(bool)> activateIgnoringOtherApps{"activateIgnoringOtherApps:"};
inline constexpr runtime::Selector<void()> activate{"activate"};
inline constexpr runtime::Selector<void()> deactivate{"deactivate"};
inline constexpr runtime::Selector<void(const runtime::Id&)> hide{"hide:"};
inline constexpr runtime::Selector<void(const runtime::Id&)> unhide{"unhide:"};
inline constexpr runtime::Selector<void()> unhideWithoutActivation{"unhideWithoutActivation"};
inline constexpr runtime::Selector<bool(NSApplicationActivationPolicy)> setActivationPolicy{"setActivationPolicy:"};
// sendEvent: is also a window selector; the same name and signature serve both.
// Actions are selector names; the sender may be null.
inline constexpr runtime::Selector<runtime::Id(const std::string&, const runtime::Id&, const runtime::Id&)> targetForAction{
    "targetForAction:to:from:"};
inline constexpr runtime::Selector<bool(const std::string&, const runtime::Id&, const runtime::Id&)> sendAction{
    "sendAction:to:from:"};

// Optional application delegate callbacks.
inline constexpr runtime::Selector<void(const NSNotification&)> applicationWillFinishLaunching{"applicationWillFinishLaunching:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationDidFinishLaunching{"applicationDidFinishLaunching:"};
inline constexpr runtime::Selector<void(const std::vector<std::string>&)> applicationOpenURLs{"application:openURLs:"};
inline constexpr runtime::Selector<NSApplicationTerminateReply()> applicationShouldTerminate{"applicationShouldTerminate:"};
inline constexpr runtime::Selector<bool()> applicationShouldTerminateAfterLastWindowClosed{
    "applicationShouldTerminateAfterLastWindowClosed:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationWillTerminate{"applicationWillTerminate:"};
inline constexpr runtime::Selector<bool(bool)> applicationShouldHandleReopen{"applicationShouldHandleReopen:hasVisibleWindows:"};
inline constexpr runtime::Selector<MenuRef()> applicationDockMenu{"applicationDockMenu:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationWillBecomeActive{"applicationWillBecomeActive:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationDidBecomeActive{"applicationDidBecomeActive:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationWillResignActive{"applicationWillResignActive:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationDidResignActive{"applicationDidResignActive:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationDidHide{"applicationDidHide:"};
inline constexpr runtime::Selector<void(const NSNotification&)> applicationDidUnhide{"applicationDidUnhide:"};
}  // namespace sel

class NSApplication : public NSResponder {
 public:
  static runtime::Class& runtimeClass();
  // The one application, made on first use.
  static NSApplication& shared();
  static std::shared_ptr<NSApplication> sharedRef();

  runtime::Id delegate() const { return delegate_.lock(); }
  // Held weakly, as on the platform: the caller keeps its delegate alive.
  void setDelegate(const runtime::Id& delegate);

  // Finishes launching (once): will-finish (delegate, then notification), the links that arrived
  // before, did-finish. Replaceable; run() calls it on the loop's first turn.
  void finishLaunching() { send(sel::finishLaunching); }
  bool isFinishedLaunching() const { return finishedLaunching_; }
  // Runs the main run loop until terminate or stop.
  void run();
  void stop(const runtime::Id& sender);
  bool isRunning() const { return running_; }

  // Asks the delegate whether to quit: now goes on to will-terminate; cancel stays; later waits
  // for replyToApplicationShouldTerminate. After will-terminate (delegate, then notification) the
  // run loop stops and run() returns; isTerminated() is true from then on.
  void terminate(const runtime::Id& sender) { send(sel::terminate, sender); }
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  bool isTerminating() const { return awaitingTerminateReply_; }
  bool isTerminated() const { return terminated_; }

  // Links opened from other apps: handed to application:openURLs: (posted into the run loop),
  // or kept until launching finishes. Links another program started the browser with, on its
  // command line, reach the delegate the same way while launching finishes, with no sender.
  void openURLs(const std::vector<std::string>& urls);
  // The same, carried by an open-URL event (the current Apple event while the delegate hears it).
  void openURLs(const std::vector<std::string>& urls, const NSAppleEventDescriptor& event);
  // The links among a program's arguments (argument 0 first): those that are not switches. A
  // system option such as -NSDocumentRevisionsDebugMode takes the next argument as its value;
  // everything after "--" is a link. An argument that isn't UTF-8 is no link.
  static std::vector<std::string> linksOnCommandLine(const std::vector<std::string>& arguments);
  // A click on the Dock icon: asks the delegate whether to handle the reopen.
  bool reopen();
  // What the Dock shows above the standard items: the delegate's menu or null.
  MenuRef dockMenu();
  std::shared_ptr<NSDockTile> dockTile();
  // The icon the application shows (image.h); none set restores the bundle's icon.
  std::shared_ptr<NSImage> applicationIconImage();
  void setApplicationIconImage(std::shared_ptr<NSImage> image);
  bool hasCustomApplicationIconImage();

  // The Apple event being handled (set while launching when a test gave one).
  std::optional<NSAppleEventDescriptor> currentAppleEvent() const { return currentAppleEvent_; }
  void setLaunchAppleEventForTesting(std::optional<NSAppleEventDescriptor> event) { launchAppleEvent_ = std::move(event); }

  bool isActive() { return send(sel::isActive); }
  void activateIgnoringOtherApps(bool flag) { send(sel::activateIgnoringOtherApps, flag); }
  void activate() { send(sel::activate); }
  void deactivate() { send(sel::deactivate); }
  bool isHidden() const { return hidden_; }
  void hide(const runtime::Id& sender) { send(sel::hide, sender); }
  void unhide(const runtime::Id& sender) { send(sel::unhide, sender); }
  void unhideWithoutActivation() { send(sel::unhideWithoutActivation); }
  NSApplicationActivationPolicy activationPolicy() const { return policy_; }
  bool setActivationPolicy(NSApplicationActivationPolicy policy) { return send(sel::setActivationPolicy, policy); }

  // The appearance: the application's own (empty: none, it follows the system) over the
  // system's, which is the dark one while the desktop's colour scheme prefers dark. Observers of
  // the key "effectiveAppearance" hear each change of the effective one.
  const std::string& appearance() const { return appearance_; }
  void setAppearance(const std::string& name);
  std::string effectiveAppearance() const;
  // The system's appearance: run() follows the desktop's colour scheme; tests set it here.
  void setSystemAppearance(const std::string& name);

  // Every open window, and the visible ones front to back (by level, then order).
  std::vector<WindowRef> windows() const;
  std::vector<WindowRef> orderedWindows() const;
  WindowRef keyWindow() { return send(sel::keyWindow); }
  WindowRef mainWindow() const;
  MenuRef mainMenu() const { return mainMenu_; }
  void setMainMenu(const MenuRef& menu) { mainMenu_ = menu; }
  MenuRef windowsMenu;
  MenuRef servicesMenu;
  MenuRef helpMenu;

  // Event delivery: postEvent queues into the main run loop; sendEvent runs the local monitors,
  // then key equivalents and the key window, or the window under a mouse event.
  void postEvent(const EventRef& event, bool atStart = false);
  // Takes the first queued event of the mask out of the queue without waiting, and makes it the
  // current event (the last one taken from the queue); null when none.
  EventRef nextEventMatchingMask(uint64_t mask);
  void sendEvent(const EventRef& event) { send(sel::sendEvent, event); }
  // The event being delivered, or the last one taken from the queue.
  EventRef currentEvent() const { return currentEvent_; }
  // A local monitor sees events of the mask first and answers the event to go on with, or null to
  // swallow it. removeMonitor takes the returned handle.
  using Monitor = std::function<EventRef(const EventRef&)>;
  uint64_t addLocalMonitorForEventsMatchingMask(uint64_t mask, Monitor handler);
  void removeMonitor(uint64_t handle);
  // A global monitor sees copies of events of the mask sent to other applications (tests send
  // them with appkit::testing::eventInOtherApp); it can't change or swallow them. removeMonitor
  // takes its handle too.
  using GlobalMonitor = std::function<void(const EventRef&)>;
  uint64_t addGlobalMonitorForEventsMatchingMask(uint64_t mask, GlobalMonitor handler);
  void deliverToGlobalMonitors(const EventRef& event);

  // Sends an action up the responder chain (target null: key window's first responder on, then
  // the application and its delegate). False when nobody answered the selector.
  bool sendAction(const std::string& action, const runtime::Id& target, const runtime::Id& sender) {
    return send(sel::sendAction, action, target, sender);
  }
  // Who would receive the action (same search as sendAction), or null.
  runtime::Id targetForAction(const std::string& action, const runtime::Id& target, const runtime::Id& sender = nullptr) const {
    return const_cast<NSApplication*>(this)->send(sel::targetForAction, action, target, sender);
  }

  // Back to a fresh, unlaunched application with no windows (between tests).
  static void resetForTesting();

  NSApplication();

 private:
  friend class NSWindow;
  static void defineMethods(runtime::Class& cls);
  void registerWindow(const WindowRef& window);
  void unregisterWindow(const NSWindow* window);
  void raise(const WindowRef& window);
  void lower(const WindowRef& window);
  void windowBecameKey(const WindowRef& window);
  void windowBecameMain(const WindowRef& window);
  void windowLeaving(const NSWindow* window);
  void deliver(const EventRef& event);
  void setActive(bool active);
  void willTerminate();
  NSNotification note(const char* name);
  void tellDelegate(const runtime::Selector<void(const NSNotification&)>& selector, const NSNotification& n);

  runtime::WeakId delegate_;
  bool finishedLaunching_ = false;
  bool running_ = false;
  bool stopRequested_ = false;
  bool awaitingTerminateReply_ = false;
  bool terminated_ = false;
  bool active_ = false;
  bool hidden_ = false;
  NSApplicationActivationPolicy policy_ = NSApplicationActivationPolicy::regular;
  std::string appearance_;
  std::string systemAppearance_ = NSAppearanceNameAqua;
  void followDesktopAppearance();
  std::vector<std::string> pendingURLs_;
  std::vector<WindowRef> windows_;          // open windows
  std::vector<std::weak_ptr<NSWindow>> order_;  // visible windows, front first
  std::weak_ptr<NSWindow> key_;
  std::weak_ptr<NSWindow> main_;
  MenuRef mainMenu_;
  std::shared_ptr<NSDockTile> dockTile_;
  EventRef currentEvent_;
  std::optional<NSAppleEventDescriptor> launchAppleEvent_;
  std::optional<NSAppleEventDescriptor> currentAppleEvent_;
  std::optional<NSAppleEventDescriptor> pendingURLEvent_;
  struct MonitorEntry {
    uint64_t handle;
    uint64_t mask;
    Monitor handler;
  };
  std::vector<MonitorEntry> monitors_;
  std::deque<EventRef> queued_;
  uint64_t nextMonitor_ = 1;
  struct GlobalMonitorEntry {
    uint64_t handle;
    uint64_t mask;
    GlobalMonitor handler;
  };
  std::vector<GlobalMonitorEntry> globalMonitors_;
};

// The system's alert sound. Nothing sounds here; each call is counted (testing::beeps).
void NSBeep();

}  // namespace appkit
