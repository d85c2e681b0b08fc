/*
 * Runs the whole host launch. It readies the engine data folder, hands off to an already running
 * instance if there is one, installs hooks and launch observers, builds the engine command line
 * and enters the engine's run call. runWithArgc fills the shared globals with the delegate maker
 * and data folder. Its observers write timestamps and milestones to VeltoLaunchSequence as AppKit
 * finishes launching. The launch* accessors read those values back and answer empty or null until
 * the matching milestone has been reached.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "host/bootstrap_delegate.h"
#include "host/data_folders.h"
#include "host/early_window.h"
#include "host/early_window_start.h"
#include "host/engine_command_line.h"
#include "host/engine_delegate.h"
#include "host/host_globals.h"
#include "host/launch_config.h"
#include "host/launch_sequence.h"
#include "host/diagnostics/activation_guards.h"
#include "host/diagnostics/crash_guard.h"
#include "host/diagnostics/instance.h"
#include "host/content_blocker.h"
#include "host/native_messaging.h"
#include "effects/early_backdrop.h"
#include "host/page_view/page_presses.h"
#include "host/saved_session.h"
#include "host/single_instance.h"
#include "pages/webkit_hub_side.h"
#include "platform/glib/main_context.h"
#include "platform/runtime/replace_method.h"
#include "platform/security/code_signing.h"
#include "host/startup_preparation.h"
#include "platform/appkit/application.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/notification_center.h"
#include "platform/engine/engine.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "uikit-adaptations/adaptations.h"

namespace velto_host {

// Set from runWithArgc's delegate argument on every call.
VeltoHost::DelegateMaker gMakeDelegate = nullptr;
runtime::Id gAppDelegate;
std::shared_ptr<VeltoBootstrapDelegate> gBootstrap;
std::string gDataDirectory;
// True exactly when the launch configuration names a data directory; it also marks the engine
// instance as a development instance.
bool gScratchDataDir = false;

namespace {

// Allocated once and never freed, so it survives static destruction. The engine's argv holds c_str
// pointers into these strings, so reassigning it invalidates the array built in runWithArgc.
std::vector<std::string>& keptArguments() {
  static auto* kept = new std::vector<std::string>();
  return *kept;
}


// Leaked holder like keptArguments; runWithArgc fills it only while it is empty, so a repeated
// call reuses the same engine delegate.
std::shared_ptr<VeltoHostEngineDelegate>& engineDelegate() {
  static auto* delegate = new std::shared_ptr<VeltoHostEngineDelegate>();
  return *delegate;
}

// The launch's observers stay for the life of the process.
void observe(const char* name, foundation::NotificationCenter::Observer block) {
  // A null object means the block hears the name from any sender; nothing removes these observers.
  foundation::NotificationCenter::defaultCenter().addObserver(name, nullptr, std::move(block));
}

// Before the real delegate exists, the application's first delegate is the bootstrap delegate,
// so that links AppKit delivers while it finishes launching are kept.
void installBootstrapAtFinishLaunching() {
  using Finish = void();
  // Wraps NSApplication's finishLaunching. The bootstrap delegate is installed only when neither
  // gAppDelegate nor any application delegate is set, so a delegate that already exists is never
  // replaced.
  velto_runtime::ReplaceMethod(&appkit::NSApplication::runtimeClass(), appkit::sel::finishLaunching,
                               [](runtime::Implementation<Finish> previous) -> runtime::Implementation<Finish> {
                                 return [previous](runtime::Object& self) {
                                   auto& app = appkit::NSApplication::shared();
                                   if (!gAppDelegate && !app.delegate()) {
                                     gBootstrap = std::make_shared<VeltoBootstrapDelegate>();
                                     app.setDelegate(gBootstrap);
                                   }
                                   // The original runs after the swap, so AppKit's own finishing
                                   // work already sees the bootstrap delegate.
                                   previous(self);
                                 };
                               });
}

// Background instances without "allowOcclusion": windows never count as hidden behind others.
void neverOccluded() {
  using Occluded = bool();
  // The previous implementation is dropped, so every NSWindow's isOccluded answers false.
  velto_runtime::ReplaceMethod(&appkit::NSWindow::runtimeClass(), appkit::sel::isOccluded,
                               [](runtime::Implementation<Occluded>) -> runtime::Implementation<Occluded> {
                                 return [](runtime::Object&) { return false; };
                               });
}

// With "allowOcclusion", a window that was miniaturized or restored reports its occlusion again.
void reportLoweredWindowOcclusion(const appkit::NSNotification& note) {
  if (!note.object) return;
  // The window number is captured instead of the window. After 100 ms the window is looked up
  // again, and nothing is posted if no window has that number anymore.
  long number = static_cast<const appkit::NSWindow*>(note.object)->windowNumber();
  dispatch::Queue::main().after(std::chrono::milliseconds(100), [number] {
    if (appkit::WindowRef window = appkit::NSWindow::withNumber(number))
      foundation::NotificationCenter::defaultCenter().post(appkit::NSWindowDidChangeOcclusionStateNotification,
                                                           window.get());
  });
}

void traceVisibility() {
  // Logs each occlusion change. macOSVisible comes from the Visible bit of occlusionState.
  // chromeOccluded is "1" or "0" from isOccluded, or "(null)" when the window doesn't respond to
  // it. fromChecker is 1 only when userInfo is a non-empty object.
  observe(appkit::NSWindowDidChangeOcclusionStateNotification, [](const appkit::NSNotification& note) {
    if (!note.object) return;
    auto* window = const_cast<appkit::NSWindow*>(static_cast<const appkit::NSWindow*>(note.object));
    std::string occluded = "(null)";
    if (window->respondsToSelector(appkit::sel::isOccluded.name))
      occluded = window->send(appkit::sel::isOccluded) ? "1" : "0";
    bool fromChecker = note.userInfo.isObject() && !note.userInfo.asObject().empty();
    velto::log::linef("[veltocore-vis] ", velto::log::To::SystemLog,
                      "window %ld occlusion macOSVisible=%d chromeOccluded=%s fromChecker=%d", window->windowNumber(),
                      (window->occlusionState() & appkit::NSWindowOcclusionStateVisible) ? 1 : 0, occluded.c_str(),
                      fromChecker ? 1 : 0);
  });
  // The test posts the wake and become-active names on the default centre and expects only the
  // workspace-posted lines in the log.
  foundation::NotificationCenter& workspace = appkit::NSWorkspace::shared().notificationCenter();
  for (const char* name : {appkit::NSWorkspaceScreensDidSleepNotification, appkit::NSWorkspaceScreensDidWakeNotification,
                           appkit::NSWorkspaceSessionDidResignActiveNotification,
                           appkit::NSWorkspaceSessionDidBecomeActiveNotification}) {
    // Screens and sessions are told on the workspace's own centre, never on the default one.
    workspace.addObserver(name, nullptr, [](const appkit::NSNotification& note) {
      velto::log::line("[veltocore-vis] ", "workspace " + note.name);
    });
  }
}

// Apple event codes compared against NSApplication's current Apple event when launching finishes.
constexpr uint32_t kCoreEventClass = appkit::fourCharCode("aevt");
constexpr uint32_t kOpenApplication = appkit::fourCharCode("oapp");
constexpr uint32_t kPropData = appkit::fourCharCode("prdt");
constexpr uint32_t kLaunchedAsLoginItem = appkit::fourCharCode("lgit");

// A login-item launch sends an open-application event whose data parameter is the login-item code,
// which gives hidden=true and forDocuments=false. Any other current event gives forDocuments=true.
// With no current event both are false.
void appKitDidFinish(const appkit::NSNotification&) {
  auto event = appkit::NSApplication::shared().currentAppleEvent();
  bool openApplication = event && event->eventClass == kCoreEventClass && event->eventID == kOpenApplication;
  bool hidden = openApplication && event->enumParameter(kPropData) == kLaunchedAsLoginItem;
  bool forDocuments = event && !openApplication;
  auto& sequence = VeltoLaunchSequence::shared();
  sequence.appKitDidFinishAt = LaunchNowMs();
  sequence.appKitFinishedHidden(hidden, forDocuments);
}

// argument0 is reset first, so it stays empty when argc is 0 or argv[0] is null. The rest stops at
// the first null entry. For example, argc 3 with argv {"velto","-a",nullptr} yields {"-a"}.
std::vector<std::string> argumentsFrom(int argc, char** argv, std::optional<std::string>& argument0) {
  argument0.reset();
  if (argc >= 1 && argv && argv[0]) argument0 = argv[0];
  std::vector<std::string> rest;
  for (int i = 1; i < argc && argv && argv[i]; ++i) rest.emplace_back(argv[i]);
  return rest;
}

}  // namespace

// Wall-clock milliseconds. A stored time of 0 counts as "not recorded" in launchMarks.
double LaunchNowMs() { return static_cast<double>(foundation::Clock::wallMillis()); }

runtime::Id AppDelegateObject() { return gAppDelegate; }

// The engine command line actually passed; it is empty until runWithArgc builds it.
const std::vector<std::string>& EngineArgumentsInUse() { return keptArguments(); }

}  // namespace velto_host

using namespace velto_host;

// Records when main started and the process usage at that moment. launchUsage reports "main" only
// if that usage is non-empty.
void VeltoHost::markMainStarted() {
  auto& sequence = VeltoLaunchSequence::shared();
  sequence.mainStartedAt = LaunchNowMs();
  sequence.mainUsage = VeltoLaunchSequence::processUsageNow();
}

namespace {

// The early window's launch files live in the app data folder; the focused window's picture is
// decoded while the engine starts, and the window is shown once the engine and AppKit are up.
void PrepareEarlyWindow() {
  // The backdrop class is registered before the early window gets its folder and prefetch.
  // StartEarlyWindow is queued to run once both EngineStarted and AppKitDidFinish are reached.
  std::string folder = AppDataDirectory();
  effects::EarlyBackdrop::registerClass();
  VeltoEarlyWindow::setDataDirectory(folder);
  VeltoEarlyWindow::prefetchForSession(VeltoSavedSession::atLaunch(folder));
  VeltoLaunchSequence::shared().after(VeltoLaunchSequence::EngineStarted | VeltoLaunchSequence::AppKitDidFinish,
                                      StartEarlyWindow);
}

}  // namespace

int VeltoHost::runWithArgc(int argc, char** argv, DelegateMaker delegate) {
  const VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
  gScratchDataDir = config.dataDirectory().has_value();
  gMakeDelegate = delegate;

  gDataDirectory = EngineDataDirectory();
  std::error_code error;
  // create_directories reports failure through the error code instead of throwing. If the path
  // already exists but isn't a directory, is_directory returns false with no error, and the
  // message falls back to the ENOTDIR text.
  std::filesystem::create_directories(gDataDirectory, error);
  if (error || !std::filesystem::is_directory(gDataDirectory, error)) {
    std::string reason = error ? error.message() : std::strerror(ENOTDIR);
    std::fprintf(stderr, "[veltocore] can't use the data dir %s: %s\n", gDataDirectory.c_str(), reason.c_str());
    std::fflush(stderr);
    // Returns before any hook or observer is installed, so a failed launch leaves AppKit
    // untouched.
    return 1;
  }

  // One instance per data folder: a later launch hands its links to the running one and ends here.
  // The links are those AppKit would hand the delegate at launch.
  InstanceCheck instance = KeepOneInstance(
      AppDataDirectory(), appkit::NSApplication::linksOnCommandLine(foundation::ProcessInfo::processInfo().arguments()));
  if (instance.exitStatus) return *instance.exitStatus;

  // GLib's callbacks (WebKit's data stores and cookies among them) arrive from the first turn of
  // the run loop, whether or not a page is ever shown.
  glib::driveDefaultContext();
  // Profiles, site data and "wk-" ids reach WebKit through the page engines from now on.
  pages::WebKitHubSide::installInProgram();

  // The crash guard gets the data directory only for a background instance that has a configured
  // data directory; every other instance passes nullopt.
  InstallTestCrashGuard(config.background() && config.dataDirectory() ? config.dataDirectory() : std::nullopt);
  InstallActivationGuardsEarly();
  velto_web_view::InstallPagePresses();
  // Hover, presses, layout glides and hit tests of the UI's views behave as the shell expects
  // before the UI makes its first view.
  uikit::InstallAdaptations();
  PrepareContentBlocker();

  // The finishLaunching hook and these observers are installed before the engine's run call at the
  // end, so they are in place when AppKit's launch notifications arrive.
  installBootstrapAtFinishLaunching();
  observe(appkit::NSApplicationWillFinishLaunchingNotification, [](const appkit::NSNotification&) {
    auto& sequence = VeltoLaunchSequence::shared();
    sequence.appKitWillFinishAt = LaunchNowMs();
    sequence.reach(VeltoLaunchSequence::AppKitWillFinish);
  });
  if (config.traced("visibility")) traceVisibility();
  observe(appkit::NSApplicationDidFinishLaunchingNotification, appKitDidFinish);

  EngineCommandLineInputs inputs;
  inputs.programArguments = argumentsFrom(argc, argv, inputs.argument0);
  inputs.engineDataFolder = gDataDirectory;
  // An instance counts as development when it uses a scratch data folder or when the code isn't
  // team-signed.
  inputs.developmentInstance = gScratchDataDir || !security::IsTeamSigned();
  inputs.background = config.background();
  inputs.allowOcclusion = config.instanceFlag("allowOcclusion");
  inputs.allowAudio = config.instanceFlag("allowAudio");
  inputs.engineSwitches = config.engineSwitches();
  inputs.remoteDebuggingPort = config.remoteDebuggingPort();
  inputs.chromiumSwitches = config.instance("chromiumSwitches");
  // Occlusion is changed only for background instances. Without allowOcclusion windows never
  // report as occluded; with it, miniaturize and deminiaturize each re-post the occlusion change.
  if (inputs.background) {
    if (!inputs.allowOcclusion) {
      neverOccluded();
    } else {
      observe(appkit::NSWindowDidMiniaturizeNotification, reportLoweredWindowOcclusion);
      observe(appkit::NSWindowDidDeminiaturizeNotification, reportLoweredWindowOcclusion);
    }
  }

  PrepareStartup(gDataDirectory);
  // This timestamp comes after PrepareStartup, so the startupPrepared mark includes its cost.
  VeltoLaunchSequence::shared().startupPreparedAt = LaunchNowMs();
  PrepareEarlyWindow();

  keptArguments() = EngineCommandLine(inputs);
  // Static so the pointer array outlives this frame while the engine runs. It is cleared so a
  // repeated call doesn't append, and it ends with nullptr like a C argv.
  static std::vector<const char*> vector;
  vector.clear();
  for (const std::string& argument : keptArguments()) vector.push_back(argument.c_str());
  vector.push_back(nullptr);

  // Created only once; later calls reuse the delegate already held.
  if (!engineDelegate()) engineDelegate() = std::make_shared<VeltoHostEngineDelegate>();
  VeltoLaunchSequence::shared().chromiumEnteredAt = LaunchNowMs();
  // The engine's return value becomes the process launch status.
  return engine::ZozuvIzirEngine::runWithArgc(static_cast<int>(keptArguments().size()), vector.data(),
                                              engineDelegate());
}

velto::Value::Object VeltoHost::nativeMessagingHosts() {
  // Before runWithArgc has set the data folder there is nothing to probe, so the result is an
  // empty object.
  if (gDataDirectory.empty()) return {};
  return velto_native_messaging::ProbeHosts(gDataDirectory);
}

velto::Value::Object VeltoHost::launchUsage() {
  auto& sequence = VeltoLaunchSequence::shared();
  velto::Value::Object usage;
  // Each key appears only when its usage was recorded.
  if (!sequence.mainUsage.empty()) usage.set("main", velto::Value(sequence.mainUsage));
  if (!sequence.engineStartUsage.empty()) usage.set("engineStarted", velto::Value(sequence.engineStartUsage));
  return usage;
}

velto::Value VeltoHost::launchedHidden() {
  auto& sequence = VeltoLaunchSequence::shared();
  // Returns null until AppKit has finished launching, so a caller can tell "not known yet" apart
  // from false.
  if (!sequence.reached(VeltoLaunchSequence::AppKitDidFinish)) return velto::Value();
  return velto::Value(sequence.launchedHidden());
}

velto::Value VeltoHost::launchSource() {
  auto& sequence = VeltoLaunchSequence::shared();
  if (!sequence.reached(VeltoLaunchSequence::AppKitDidFinish)) return velto::Value();
  // A login-item launch takes priority over a document launch; "user" is the fallback.
  if (sequence.launchedHidden()) return velto::Value("login_item");
  return velto::Value(sequence.launchedForDocuments() ? "documents" : "user");
}

velto::Value::Object VeltoHost::launchMarks() {
  auto& s = VeltoLaunchSequence::shared();
  velto::Value::Object marks;
  const std::pair<const char*, double> times[] = {
      {"mainStarted", s.mainStartedAt},         {"startupPrepared", s.startupPreparedAt},
      {"chromiumEntered", s.chromiumEnteredAt}, {"appKitWillFinish", s.appKitWillFinishAt},
      {"appKitDidFinish", s.appKitDidFinishAt}, {"engineStarted", s.engineStartedAt},
      {"reactNativeStarted", s.reactNativeStartedAt}, {"earlyWindowShown", s.earlyWindowShownAt},
  };
  // Only marks greater than 0 are kept. For example, if the early window was never shown,
  // earlyWindowShown is left out.
  for (const auto& [key, time] : times)
    if (time > 0) marks.set(key, time);
  return marks;
}
