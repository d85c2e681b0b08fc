// The window service through which the rest of the program reaches the engine's browser windows:
// it makes app windows (an engine window with its controller) for a profile or claims the early
// or engine-made window of the UI's id, embeds the UI's root view, switches the profile a window
// shows, keeps minimum and content sizes in step with the interface scale, closes windows once
// their tabs in transfer are safe, holds the shell's handlers for native questions about windows,
// and forwards traffic lights, corners, full screen and sight to their owners. Class methods only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoChromeWindowHost {
 public:
  using ShouldCloseHandler = std::function<bool(const appkit::WindowRef&)>;
  using RefusesUnhandledKeyHandler = std::function<bool(const appkit::WindowRef&, const appkit::EventRef&)>;
  using FocusHandoffSummaryHandler = std::function<std::optional<std::string>(const appkit::WindowRef&)>;
  using PlaysForAutoPictureInPictureHandler = std::function<bool(const appkit::WindowRef&)>;
  using SwappedHandler = std::function<void(const appkit::WindowRef& replaced, const appkit::WindowRef& replacement)>;
  // The report of a profile switch: profile was loaded, milliseconds until active, milliseconds
  // until the page was shown, late.
  using SwitchReport = std::function<void(bool, double, double, bool)>;

  // Null before the engine has started: a new app window (1360 x 860) showing the profile (none
  // or "" the personal one).
  static appkit::WindowRef makeWindowForProfile(const std::optional<std::string>& profile);
  // The engine-made window of the token, else a new one.
  static appkit::WindowRef makeWindowForProfile(const std::optional<std::string>& profile, const std::string& token);
  // Without a token, the early window showing the app window id (its small window for a "link:"
  // id) when there is one; the id is kept as the controller's, but for link windows.
  static appkit::WindowRef makeWindowForProfile(const std::optional<std::string>& profile, const std::string& token,
                                                const std::string& appWindowId);
  static void showProfile(const std::optional<std::string>& profile, const appkit::WindowRef& window,
                          SwitchReport report = {});
  static void prepareProfiles(const std::vector<std::string>& profiles, const appkit::WindowRef& window);
  // The root fills the engine host view, below the early window's cover while that shows.
  static void embedRootView(const appkit::ViewRef& root, const appkit::WindowRef& window);
  static appkit::ViewRef rootViewOfWindow(const appkit::WindowRef& window);
  static void removeRootViewOfWindow(const appkit::WindowRef& window);
  static appkit::ViewRef embeddedRootOfWindow(const appkit::WindowRef& window);

  static appkit::NSSize windowSizeFromInterfaceSize(appkit::NSSize size, const appkit::WindowRef& window);
  static void setInterfaceMinSize(appkit::NSSize size, const appkit::WindowRef& window);
  static void keepInterfaceContentSizeOfWindow(const appkit::WindowRef& window);
  // The window answers the floating system subrole to window managers that tile by it.
  static void floatForWindowManagers(const appkit::WindowRef& window);
  static bool floatsForWindowManagers(const appkit::WindowRef& window);
  // Closes the engine window once its tabs in transfer are safe: asked again on the next turn, then
  // every kCloseRetryStep while a tab can't move yet, for at most kCloseRetryLimit seconds.
  static constexpr double kCloseRetryLimit = 30;
  static constexpr std::chrono::milliseconds kCloseRetryStep{250};
  static void closeWindow(const appkit::WindowRef& window);
  static bool windowShouldClose(const appkit::WindowRef& window);

  static double frameCornerRadiusOfWindow(const appkit::WindowRef& window);
  static double windowCornerRadius();
  static double drawnWindowCornerRadius();
  static void setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                     const appkit::WindowRef& window);
  static void moveTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                      const appkit::WindowRef& window);
  static void insetTrafficLightsOfWindow(const appkit::WindowRef& window);
  static bool windowIsFullScreen(const appkit::WindowRef& window);
  static bool windowFullScreenIsForPage(const appkit::WindowRef& window);
  static bool userSeesWindow(const appkit::WindowRef& window);
  static bool userSeesOnlyThroughWindowServer(const appkit::WindowRef& window);
  static void reconsiderSightOfWindow(const appkit::WindowRef& window);
  static bool activeOnlyForPictureInPicture();
  // At quit: the launch layouts and pictures of the open windows recorded for the next launch, or,
  // when the UI's documents weren't all written, every launch picture forgotten.
  static void recordLaunchLayout();
  static void forgetLaunchPictures();

  // The small window for links: its frame for a size on a visible frame, and the frame to correct
  // a landing to (none: it may stay).
  static appkit::NSRect riredoFrameForSize(appkit::NSSize wanted, appkit::NSSize minimum, appkit::NSRect visible);
  static std::optional<appkit::NSRect> riredoFrameFittingLanding(const appkit::WindowRef& window, appkit::NSSize minimum,
                                                                 std::optional<appkit::NSSize> wanted,
                                                                 std::optional<appkit::NSRect> placed);

  // Test-instance actions ("test instances only" elsewhere, window_test_actions.h); none for an
  // unknown action.
  static std::optional<std::string> devAction(const std::string& action, const appkit::WindowRef& window);

  static void setShouldCloseHandler(ShouldCloseHandler handler);
  static const ShouldCloseHandler& shouldCloseHandler();
  static void setRefusesUnhandledKeyHandler(RefusesUnhandledKeyHandler handler);
  static const RefusesUnhandledKeyHandler& refusesUnhandledKeyHandler();
  static void setFocusHandoffSummaryHandler(FocusHandoffSummaryHandler handler);
  static const FocusHandoffSummaryHandler& focusHandoffSummaryHandler();
  static void setPlaysForAutoPictureInPictureHandler(PlaysForAutoPictureInPictureHandler handler);
  static const PlaysForAutoPictureInPictureHandler& playsForAutoPictureInPictureHandler();
  static void setSwappedHandler(SwappedHandler handler);
  static const SwappedHandler& swappedHandler();
  static void setAccessibilityTitleReadHandler(std::function<void(const appkit::WindowRef&)> handler);

 private:
  static void closeWindowTrying(const appkit::WindowRef& window, double since, int tries);
};

// The view that plays the UI's root in a window: the window host's root, else the content view.
appkit::ViewRef VeltoWindowRootView(const appkit::WindowRef& window);
