// The host's class facade: the engine start that follows the process entry, the launch facts
// other subsystems read later (milestone times, process usage, how the app was launched), the
// links-at-launch policy, and the profile operations, prompts and engine pass-throughs through
// which the rest of the program reaches the host layer. Split by concern across host_*.cpp files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/runtime/object.h"

namespace appkit {
class NSEvent;
}

class VeltoHost {
 public:
  // Makes a new application delegate; it captures nothing.
  using DelegateMaker = runtime::Id (*)();

  // Prepares the engine data folder, guards and observers, builds the engine command line and
  // enters the engine. 1 when the engine data folder can't be made, else the engine's status.
  static int runWithArgc(int argc, char** argv, DelegateMaker delegate);
  // The start stamp of main: time and process usage.
  static void markMainStarted();

  // {"main", "engineStarted"}: the process usage at those points, each only when known.
  static velto::Value::Object launchUsage();
  // Null until AppKit finished launching, then whether the app was launched as a login item.
  static velto::Value launchedHidden();
  // Null until AppKit finished launching, then "login_item", "documents" or "user".
  static velto::Value launchSource();
  // The launch times in milliseconds since 1970, each key only when its time is above 0.
  static velto::Value::Object launchMarks();
  // The native-messaging hosts found for the engine data folder; empty without one.
  static velto::Value::Object nativeMessagingHosts();

  // Links at launch: the sender recorded for a replayed link while the replay runs.
  static velto::Value senderOfOpenedURL(const std::string& url);
  // The UI's saved statement that incoming links are held.
  static bool holdsIncomingLinks();
  // The UI states the hold, with the stamp of the hooks file it read (none: unknown).
  static void setHoldIncomingLinks(bool hold, const std::optional<std::string>& hooksStamp);
  static std::string fileStampOfDescriptor(int fd);
  static std::string missingFileStamp();


  // Profiles, install prompts, the quit-cancelled handler, the reserved-shortcut watch and the
  // engine state queries and pass-throughs (host_facade.cpp, host_passthroughs.cpp).
  // The kinds of data left behind: empty when everything is gone, ["data"] or ["files"].
  using DeletionCompletion = std::function<void(std::vector<std::string> leftBehind)>;

  static void deleteProfileData(std::string_view profile, DeletionCompletion completion);
  static void releaseProfile(std::string_view profile);
  // {"status", "tabs", and for refusals "heldBy"}.
  static velto::Value::Object unloadIdleProfile(std::string_view profile);
  // The loaded profile names that keep data on disk.
  static std::vector<std::string> loadedProfiles();
  // Each of those names → its engine profile's folder.
  static velto::Value::Object loadedProfilePaths();
  static bool isPrivateProfile(std::string_view profile);
  static std::string baseProfileOf(std::string_view profile);

  // Whether the engine has started.
  static bool isStarted();
  // The engine data folder, or the empty text before the engine start set it.
  static std::string dataDirectory();
  static const std::function<void()>& quitCancelledHandler();
  static void setQuitCancelledHandler(std::function<void()> handler);
  // The menus reported their shortcuts: from now on reserved shortcuts reach the engine.
  static void menuShortcutsChanged();

  // Extension install prompts the engine raised and nobody answered yet.
  static void replayInstallPrompts();
  static void resolveExtensionInstallPrompt(const std::string& requestId, bool accepted);

  // Pass-throughs to the engine.
  static void beginTracing(std::function<void(bool started)> block);
  static void endTracing(bool keep, std::function<void(std::optional<std::string> path)> completion);
  static bool isTracing();
  static void deviceChooser(int chooserId, int selectIndex);
  // "cancel", "refresh" or "settings"; any other action does nothing.
  static void deviceChooser(int chooserId, const std::string& action);
  static velto::Value::Array testExternalLaunches();
  static velto::Value::Array testChooserEvents();
  static void castDialog(int dialogId, const std::string& startSinkId, int mode);
  static void castDialog(int dialogId, const std::string& stopRouteId);
  static void closeCastDialog(int dialogId);
  static void terminateCastRoute(const std::string& routeId);
  static void watchCastRoutes(std::string_view profile);
  static void resolveExternalApp(const std::string& requestId, bool open, bool remember);
  static void resolvePermission(const std::string& requestId, const std::string& result, bool remember);

  // File arms for the automation (host_file_arms.cpp): arming runs its checks and copies on a
  // user-initiated queue; disarming answers how many active arms it ended.
  using ArmCompletion = std::function<void(velto::Value::Object result)>;
  static void armFiles(const velto::Value::Object& args, ArmCompletion completion);
  static velto::Value::Object armFilesNow(const velto::Value::Object& args, uint64_t generation);
  static long disarmFiles(const std::optional<std::vector<std::string>>& ids, bool purge);
  static velto::Value::Array fileArms();
  // Downloads tied to download arms (host_file_arm_downloads.cpp).
  static velto::Value::Object claimArmedDownload(const std::string& armId, const std::string& download,
                                                 const std::string& path);
  static void placeArmedDownload(const std::string& armId, const std::string& download, const std::string& path,
                                 ArmCompletion completion);
  static velto::Value::Object placeArmedDownloadNow(const std::string& armId, const std::string& download,
                                                    const std::string& path);
  static bool releaseArmedDownload(const std::string& armId, const std::string& download, const std::string& state);

  // Pass-throughs to the engine tab of an app tab id; they do nothing, and answer false, none or
  // -1, when no tab has that id.
  static bool stopCapture(const std::string& appTabId);
  static bool showAutofillSuggestions(const std::string& appTabId, bool passwords);
  static bool devShowBluetoothChooser(const std::string& appTabId, bool unauthorized);
  static bool shareTabInstead(const std::string& capturingAppTabId, const std::string& targetAppTabId);
  static bool showCastDialog(const std::string& appTabId);
  static velto::Value::Object actionStates(const std::string& appTabId, const std::vector<std::string>& extensions);
  static std::optional<std::string> sidePanelURL(const std::string& appTabId, const std::string& extensionId);
  static int chromeTabIdOfTab(const std::string& appTabId);

  // Pass-throughs to the native diagnostics.
  static void beginPressLoop(const std::optional<std::string>& name);
  static void endPressLoop();
  static void notePointer(const std::shared_ptr<appkit::NSEvent>& event, const std::string& swallowedBy);
  static void reportHoverLossAtQuit();
  static bool hoverLossReportedAtQuitIsOpen();
  static int64_t hoverLossReportedAtQuitSeconds();
  static void markHoverLossCommittedAtQuit();
  static void cancelHoverLossAtQuit();

  // Display media (display_media.cpp, display_media_thumbnails.cpp): the screens and windows a
  // page may share ("screen:%u:0", "window:%u:0"), the Screen Recording permission, the refusal
  // of desktop captures in a background instance, and JPEG thumbnails of sources as base64 with
  // the "@blank" and "@black" counts of one-colour pictures.
  static velto::Value::Array displayMediaSources();
  static bool screenRecordingAllowed();
  static bool requestScreenRecording();
  static bool mayCaptureDesktopSource(const std::string& sourceId);
  using ThumbnailsCompletion = std::function<void(velto::Value::Object)>;
  static void displayMediaThumbnails(const std::vector<std::string>& sourceIds, double maxWidth,
                                     ThumbnailsCompletion completion);

  // Automation tab control (host_automation.cpp): tabs moved into an off-screen window of their
  // profile, closed there, held by the engine until given times, and their DevTools targets
  // with a generation that grows whenever a tab's target changes.
  using RecordCompletion = std::function<void(velto::Value::Object)>;
  static void cliMoveOffscreen(const std::string& appTabId, int64_t tries, RecordCompletion completion);
  static void cliMoveOffscreen(const std::string& appTabId, RecordCompletion completion);
  static void cliCloseOffscreenTabs();
  static velto::Value::Object cliHoldTabs(const velto::Value::Array& entries);
  static void cliTabTargets(const std::vector<std::string>& appTabIds, RecordCompletion completion);

  // Engine diagnostics (engine_diagnostics.cpp): a snapshot of the engine and the process, and
  // one record per engine browser window.
  static velto::Value::Object engineInfo();
  static velto::Value::Array chromeWindows();
};

// The program's own entry points of the launch, for the Parts of the launch that follow it.
namespace velto_host {

// The application delegate once launchApp made it.
runtime::Id AppDelegateObject();
// The engine command line this process handed to the engine (empty before).
const std::vector<std::string>& EngineArgumentsInUse();
// Current time in milliseconds since 1970.
double LaunchNowMs();

}  // namespace velto_host
