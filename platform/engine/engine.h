// The page engine: started once by the program, it owns the main thread and its run loop until
// the application terminates. It keeps the user-data folder and its profiles (loaded on demand),
// the page script, the browser windows, and answers the exported vc_* functions from per-profile
// state.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/engine/profile.h"
#include "platform/engine/window.h"
#include "platform/runtime/object.h"

namespace engine {

class ZozuvIzirEngine : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();

  // Starts the engine with its command line (--user-data-dir=, --profile-directory=), runs the
  // main run loop with the delegate and returns when the application terminates: 0, or 1 when the
  // user-data folder can't be made. The delegate is kept until then.
  static int runWithArgc(int argc, const char* const* argv, const runtime::Id& delegate);
  // The running engine, or null before runWithArgc.
  static std::shared_ptr<ZozuvIzirEngine> sharedEngine();

  std::string chromiumVersion() const;
  // The profile named by --profile-directory= ("Default" when none), loaded at start.
  ProfileRef defaultProfile() const { return defaultProfile_; }
  const std::string& pageScript() const { return pageScript_; }
  void setPageScript(std::string script) { pageScript_ = std::move(script); }
  // The command line the engine was started with (argument 0 first).
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The value of a "--name=value" switch, or none.
  std::optional<std::string> switchValue(std::string_view name) const;
  bool hasSwitch(std::string_view name) const;
  const std::string& userDataDirectory() const { return userDataDir_; }

  // Loads a profile by folder name; the completion runs on the main queue with the profile, or
  // null when the folder can't be used (or a test refused it). Loads of one name share one profile.
  void loadProfile(const std::string& directoryName, std::function<void(ProfileRef)> completion);
  // The off-the-record profile of a regular profile (made once per profile), on the main queue.
  void offTheRecordProfileFor(const ProfileRef& profile,
                              std::function<void(ProfileRef, std::optional<std::string> error)> completion);
  // Tears a profile down: it reports destroyed and is no longer handed out.
  void releaseProfile(const ProfileRef& profile);
  // Deletes the profile's folder and its state and tears it down; the completion runs on the main
  // queue with whether that worked (a test can make it fail).
  void deleteProfile(const ProfileRef& profile, std::function<void(bool ok)> completion);
  // Whether the profile may sleep with these tabs hosted by the app: a reason word when not.
  std::optional<std::string> sleepIdleProfile(const ProfileRef& profile, const std::vector<TabRef>& hostedTabs);
  // Puts an idle profile to sleep (torn down like a release) and answers its status word.
  std::string unloadIdleProfile(const ProfileRef& profile);
  // The app's answer to an extension install prompt the engine raised.
  void resolveExtensionInstallPrompt(const std::string& requestId, bool accepted);
  // The app's reserved keys changed: the engine asks again which keys pages may not have.
  void reservedShortcutsChanged();
  // The loaded profile whose folder is `path`, or null.
  ProfileRef profileAtPath(const std::string& path) const;
  std::vector<ProfileRef> loadedProfiles() const;

  // A new browser window for the profile: the delegate's window when it answers one, else the
  // engine's own.
  // Holds tabs for automation until the given times (seconds on the engine's clock): every
  // open tab is kept, and the positions of those asked to stay live whose page is loaded (not
  // discarded) go into `marked`. Answers how many were kept; a later hold replaces an earlier one.
  long holdTabsForCli(const std::vector<TabRef>& tabs, const std::vector<double>& until,
                      const std::vector<bool>& live, std::set<size_t>& marked);
  // Until when a tab is held (none when it isn't).
  std::optional<double> heldUntil(const TabRef& tab) const;
  EngineWindowRef newBrowserWindow(const ProfileRef& profile, const std::string& type);
  std::vector<EngineWindowRef> windows() const { return windows_; }
  void closeWindow(const EngineWindowRef& window);

  // Performance traces: the block learns whether tracing started; ending it hands over the
  // trace file's path when it was kept (none otherwise).
  void beginTracing(std::function<void(bool started)> block);
  void endTracing(bool keep, std::function<void(std::optional<std::string> path)> completion);
  bool isTracing() const;
  // Device choosers, cast dialogs, external-app and permission prompts the app answers by id.
  void selectDevice(long chooserId, long index);
  void refreshDeviceChooser(long chooserId);
  void openDeviceChooserSettings(long chooserId);
  void startCasting(long dialogId, const std::string& sinkId, long mode);
  void stopCasting(long dialogId, const std::string& routeId);
  void terminateCastRoute(const std::string& routeId);
  void resolveExternalApp(const std::string& requestId, bool open, bool remember);
  void resolvePermission(const std::string& requestId, const std::string& result, bool remember);
  // What the engine recorded of external launches and chooser events for tests of the app (a
  // list, or null when it keeps none).
  velto::Value testExternalLaunches() const;
  velto::Value testChooserEvents() const;

  // Device choosers and cast dialogs the app closes by id; tests read what was closed.
  static void cancelDeviceChooser(long chooserId);
  static void closeCastDialog(long dialogId);
  static void setPagesPickDisplayMedia(bool pick);
  // Page video (engine_video.cpp): automatic picture in picture, video upscaling and the test
  // conditions that hold upscaling back ({"lowPower", "thermalPressure", "capturing"}, each
  // optional). The state is {"enabled", "autoPictureInPicture", "conditions", "active"}: active
  // while enabled and no condition holds it back.
  static void setAutoPictureInPicture(bool on);
  static void setVideoUpscaling(bool on);
  static void setVideoUpscalingTestConditions(const velto::Value::Object& conditions);
  static velto::Value videoUpscalingState();
  // The sound a desktop capture can take along: {"system": bool, "application": bool} (both
  // off unless a test turns them on with testing::setDesktopCaptureAudio).
  static velto::Value desktopCaptureAudio();
  // Lets the frame of the tab (none: the main frame), at the origin, capture the desktop source
  // the user picked, with the sound kind ("system", "application"; none: no sound). The stand-in
  // marks the tab capturing and records "allowDesktopCapture <tab id> <source> <frame> <origin>
  // <audio>" in engineRequests.
  static void allowDesktopCapture(const std::string& sourceId, const TabRef& tab, const std::optional<std::string>& frameId,
                                  const std::string& origin, const std::optional<std::string>& audio);

  runtime::Id delegate() const { return delegate_; }

  ZozuvIzirEngine();

 private:
  friend struct EngineAccess;
  std::vector<std::string> arguments_;
  std::string userDataDir_;
  std::string pageScript_;
  ProfileRef defaultProfile_;
  std::vector<ProfileRef> profiles_;
  std::vector<std::pair<ProfileRef, ProfileRef>> offTheRecord_;
  std::vector<EngineWindowRef> windows_;
  std::map<const ZozuvIzirTab*, std::pair<std::weak_ptr<ZozuvIzirTab>, double>> holds_;
  runtime::Id delegate_;
};

}  // namespace engine
