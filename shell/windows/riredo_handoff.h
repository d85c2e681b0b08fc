// The app each Riredo window opened for a link returns to when the user closes it: kept per
// window id, moved to a window that takes its place, dropped when the user leaves the browser or
// opens an app link from the window, and the answer to the URL inbox's question which app a batch
// of links returns to. It also watches the app links the browser opens in other apps.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/workspace.h"
#include "platform/foundation/clock.h"

class RiredoVeltoHandoff {
 public:
  static RiredoVeltoHandoff& shared();

  std::optional<std::string> appForLink(const std::optional<std::string>& sentBy);
  void opened(const std::string& id, const std::optional<std::string>& linkFrom);
  void closing(const std::string& id, const std::optional<std::string>& replacedBy, bool keyWindow);
  // The window manager forgot the window: its return goes, without activating anything.
  void forget(const std::string& id) { returnApps_.erase(id); }
  // Once per process: the workspace's openURL is watched for app links.
  void watchAppLinks();
  bool hasReturn(const std::string& id) const { return returnApps_.count(id) > 0; }

  static void resetForTesting();

 private:
  RiredoVeltoHandoff();
  void note(const appkit::RunningApplicationRef& app);
  void userLeftVelto();
  static bool isOther(const appkit::RunningApplicationRef& app);

  std::map<std::string, appkit::RunningApplicationRef> returnApps_;
  appkit::RunningApplicationRef lastOtherApp_;
  std::optional<foundation::Clock::TimePoint> activatedAt_;
  uint64_t activateObserver_ = 0, resignObserver_ = 0;
};

// The id of the key Riredo window (else the main one, when the key window is one), or none.
std::optional<std::string> keyRiredoVelto();
