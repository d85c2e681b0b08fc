/*
 * Holds the declaration of every shell module as data, each built once on first use and kept for
 * the life of the process. Four short builders, S, A, P and T, fill a FunctionDeclaration for the
 * synchronous, asynchronous-result, promise and task kinds. instance and mayFail wrap one of them
 * to set a flag. made then packs the name, module name, constants, events, functions and optional
 * view class. Each accessor returns a reference to its own function-local static, and all()
 * gathers all 31 of them.
 */
#include "shell/declarations.h"

namespace shell::declarations {
namespace {

using K = modules::FunctionKind;
using Q = QueuePlace;
using Args = std::vector<std::string>;

// Braced initialisation fills the first five fields of FunctionDeclaration in order, so instance
// and mayFail keep their default false. S("interfaceScale", {}, "number") gives a synchronous
// function with no arguments, queue none and result number. A function returning nothing may leave
// the result out, because the default "none" matches TypeName<void>.
FunctionDeclaration S(std::string name, Args args, std::string result = "none") {
  return {std::move(name), K::synchronous, Q::none, std::move(args), std::move(result)};
}
// An asynchronous function whose operation returns its result; the queue decides where it runs.
// defaultQueue makes queueOf give no queue, so the definition picks its own.
// A("setInterfaceScale", Q::main, {"number"}, "number") needs an operation taking one
// floating-point value and returning one.
FunctionDeclaration A(std::string name, Q queue, Args args, std::string result = "none") {
  return {std::move(name), K::asyncResult, queue, std::move(args), std::move(result)};
}
// A promise function has no result of its own, so its result stays "none". implement skips the
// result check whenever the supplied operation ends with a modules::Promise, which this kind
// requires.
FunctionDeclaration P(std::string name, Q queue, Args args) {
  return {std::move(name), K::asyncPromise, queue, std::move(args), "none"};
}
// A task's queue stays none because implement hands tasks to taskFunction, which takes no queue,
// so queueOf is never asked about them.
FunctionDeclaration T(std::string name, Args args, std::string result = "none") {
  return {std::move(name), K::asyncTask, Q::none, std::move(args), std::move(result)};
}
// Takes the declaration by value and returns the changed copy, so it nests around a builder:
// instance(A(...)) is an asynchronous function with instance set.
FunctionDeclaration instance(FunctionDeclaration f) {
  f.instance = true;
  return f;
}
// Same pattern as instance, for the mayFail flag; the two nest in either order since each sets one
// field.
FunctionDeclaration mayFail(FunctionDeclaration f) {
  f.mayFail = true;
  return f;
}

// Returns a heap Declaration that nothing in this file deletes. Each accessor keeps the pointer in
// a function-local static, so the references the accessors return stay valid for the rest of the
// process. A declaration without a view leaves view empty.
const Declaration* made(std::string name, std::string moduleName, std::vector<ConstantDeclaration> constants,
                        std::vector<std::string> events, std::vector<FunctionDeclaration> functions,
                        std::optional<std::string> view = std::nullopt) {
  return new Declaration{std::move(name),   std::move(moduleName), std::move(constants),
                         std::move(events), std::move(functions),  std::move(view)};
}

}  // namespace

// Built on the first call only: C++ initialises a function-local static once, even with concurrent
// callers, and later calls just dereference the pointer. VeltoApp has one integer constant,
// apiVersion, which its module must pass to constant() before finish(). Functions on defaultQueue,
// such as appIcons and crashReports, go to asyncFunction without a queue.
const Declaration& AppNative() {
  static const Declaration* d = made(
      "AppNative", "VeltoApp", {{"apiVersion", "integer"}}, {},
      {
          S("interfaceScale", {}, "number"),
          S("interfaceScaleRange", {}, "list<number>"),
          A("setInterfaceScale", Q::main, {"number"}, "number"),
          A("setWindowActivity", Q::main, {"text", "optional<text>", "optional<text>"}),
          P("share", Q::main, {"text", "optional<text>", "optional<text>", "optional<list<number>>"}),
          P("shareText", Q::main, {"text", "optional<text>", "optional<list<number>>"}),
          A("shareVia", Q::main, {"text", "text", "optional<text>", "optional<text>"}),
          A("isInDock", Q::main, {}, "Boolean"),
          A("addToDock", Q::main, {}, "Boolean"),
          A("appIcons", Q::defaultQueue, {"number"}, "list<dictionary>"),
          A("appIcon", Q::main, {}, "text"),
          A("setAppIcon", Q::main, {"text"}),
          S("systemInfo", {}, "dictionary"),
          A("crashReports", Q::defaultQueue, {"number"}, "list<dictionary>"),
          A("hardwareInfo", Q::defaultQueue, {}, "dictionary"),
          A("diagnosticsSample", Q::defaultQueue, {}, "dictionary"),
          A("openExternalURL", Q::main, {"text"}, "Boolean"),
          A("playIntroMusic", Q::main, {"dictionary<number>", "Boolean"}),
          A("setIntroMusicMuted", Q::main, {"Boolean"}),
          A("stopIntroMusic", Q::main, {"number"}),
          S("launchConfig", {}, "dictionary"),
      }
  );
  return *d;
}

// VeltoAppWindows emits onWindowEvent and registers the view class WindowDragRegion. Record types
// such as OpenWindowOptions are compared by name, so the C++ argument must carry that kTypeName or
// a TypeName specialisation. rectangle and point match modules::Rect and modules::Point, and
// optional<list<number>> matches std::optional of a vector of a floating-point type.
const Declaration& AppWindowsNative() {
  static const Declaration* d = made(
      "AppWindowsNative", "VeltoAppWindows", {}, {"onWindowEvent"},
      {
          S("windowCornerRadius", {}, "number"),
          S("drawnWindowCornerRadius", {}, "number"),
          A("frameCornerRadius", Q::main, {"text"}, "number"),
          A("openWindow", Q::main, {"text", "OpenWindowOptions"}),
          A("closeWindow", Q::main, {"text"}),
          P("animateWindowClose", Q::main, {"text", "optional<text>"}),
          A("setTrafficLightsCenter", Q::main, {"text", "optional<point>", "Boolean"}),
          A("watchSidebarEdge", Q::main, {"text", "Boolean", "number", "Boolean", "Boolean"}),
          A("focusWindow", Q::main, {"text"}),
          A("setWindowShown", Q::main, {"text", "Boolean", "Boolean"}),
          A("restoreFullScreen", Q::main, {"list<text>", "optional<text>"}),
          A("dragPreviewBegin", Q::main, {"text", "rectangle", "point"}),
          A("dragPreviewPage", Q::main, {"text", "rectangle"}),
          A("dragPreviewUpdate", Q::main, {"text", "point"}),
          A("dragPreviewCancel", Q::main, {}),
          instance(A("raiseView", Q::main, {"integer", "integer", "Boolean"})),
          A("dragPreviewPlaceholder", Q::main, {"text", "optional<text>"}),
          A("windowFrame", Q::main, {"text"}, "optional<list<number>>"),
          A("windowGeometry", Q::main, {"text"}, "optional<dictionary>"),
          A("setWindowFrame", Q::main, {"text", "rectangle"}, "optional<dictionary>"),
          A("setWindowZoomed", Q::main, {"text", "Boolean"}, "optional<dictionary>"),
          P("setWindowFullScreen", Q::main, {"text", "Boolean"}),
          A("dragPreviewEnd", Q::main, {"optional<text>", "optional<rectangle>"}),
          A("setWindowTitle", Q::main, {"text", "text"}),
          A("windowIds", Q::main, {}, "list<text>"),
          A("replyToTerminate", Q::main, {"Boolean"}),
      },
      "WindowDragRegion"
  );
  return *d;
}

// VeltoAutomation has five events and no constants. implement compares the whole list of type
// texts, order included. So reply, declared as integer, text, integer, needs an operation taking
// an integral type, std::string and an integral type, in that order.
const Declaration& AutomationNative() {
  static const Declaration* d = made(
      "AutomationNative", "VeltoAutomation", {}, {"onRequest", "onClose", "onWritten", "onPeerAsk", "onPeerAskEnded"},
      {
          P("start", Q::defaultQueue, {}),
          P("stop", Q::defaultQueue, {}),
          S("reply", {"integer", "text", "integer"}),
          S("cutOff", {}, "Boolean"),
          S("broadcast", {"list<integer>", "text"}),
          P("devtoolsEndpoint", Q::defaultQueue, {"integer"}),
          P("answerPeer", Q::defaultQueue, {"integer", "text"}),
          P("approvals", Q::defaultQueue, {}),
          P("revokeApproval", Q::defaultQueue, {"text"}),
          P("armFiles", Q::defaultQueue, {"dictionary"}),
          S("disarmFiles", {"optional<list<text>>", "Boolean"}, "number"),
          A("fileArms", Q::userInitiated, {}, "list<dictionary>"),
          S("claimArmedDownload", {"text", "text", "text"}, "dictionary"),
          P("placeArmedDownload", Q::defaultQueue, {"text", "text", "text"}),
          S("releaseArmedDownload", {"text", "text", "text"}, "Boolean"),
      }
  );
  return *d;
}

// Three of the four functions are marked instance. requestAccess is a promise on the main queue,
// so its operation takes a modules::Promise last and has no result checked.
const Declaration& CalendarNative() {
  static const Declaration* d = made(
      "CalendarNative", "VeltoCalendar", {}, {"onCalendarChanged"},
      {
          S("authorizationStatus", {}, "text"),
          instance(P("requestAccess", Q::main, {})),
          instance(A("calendars", Q::main, {}, "list<dictionary>")),
          instance(A("events", Q::main, {"number", "number", "list<text>"}, "list<dictionary>")),
      }
  );
  return *d;
}

// writeSchemas is both mayFail and an asynchronous result on the utility queue, which queueOf
// turns into the global queue of utility QoS. Its dictionary<text> argument corresponds to a
// std::map from std::string to std::string.
const Declaration& ConfigNative() {
  static const Declaration* d = made(
      "ConfigNative", "VeltoConfig", {}, {"onChange"},
      {
          S("readFile", {"text"}, "dictionary"),
          instance(P("watch", Q::defaultQueue, {"list<text>"})),
          mayFail(A("writeSchemas", Q::utility, {"dictionary<text>"}, "list<text>")),
      }
  );
  return *d;
}

// An empty declaration with no constants, events, functions or view. finish() therefore requires
// nothing, usesModuleQueue() is false, and the definition only receives the name VeltoDev.
const Declaration& DevNative() {
  static const Declaration* d = made("DevNative", "VeltoDev", {}, {}, {});
  return *d;
}

// The Boolean constant dismissesShownOnly must be supplied through constant(), otherwise finish()
// refuses it as a missing constant. pickFiles declares no arguments, so its operation's single
// parameter is the modules::Promise.
const Declaration& DialogsNative() {
  static const Declaration* d = made(
      "DialogsNative", "VeltoDialogs", {{"dismissesShownOnly", "Boolean"}}, {},
      {
          P("confirm", Q::main, {"ConfirmOptions"}),
          A("dismissShownOnly", Q::main, {"optional<text>"}),
          P("choose", Q::main, {"ChooseOptions"}),
          P("prompt", Q::main, {"PromptOptions"}),
          P("pickFiles", Q::main, {}),
          P("pickFolder", Q::main, {"optional<text>", "optional<text>"}),
      }
  );
  return *d;
}

// Both functions run on defaultQueue, and the module registers the view class DockSelection. There
// are no events, so the constructor never calls events on the definition.
const Declaration& DockSelectionNative() {
  static const Declaration* d = made(
      "DockSelectionNative", "VeltoDockSelection", {}, {},
      {
          A("iconTheme", Q::defaultQueue, {"optional<text>", "optional<text>"}, "optional<dictionary>"),
          A("iconAccent", Q::defaultQueue, {"text"}, "optional<text>"),
      },
      "DockSelection"
  );
  return *d;
}

// Seven of the ten functions carry mayFail. writeDocument and removeDocument are synchronous with
// result none, so their operations must return void, while the promise functions settle through
// their Promise.
const Declaration& DocumentsNative() {
  static const Declaration* d = made(
      "DocumentsNative", "VeltoDocuments", {}, {},
      {
          S("readDocument", {"text"}, "optional<text>"),
          S("documentExists", {"text"}, "Boolean"),
          mayFail(S("writeDocument", {"text", "text"})),
          mayFail(P("documentSaved", Q::defaultQueue, {"text"})),
          mayFail(P("createDocument", Q::defaultQueue, {"text", "text"})),
          S("listDocuments", {"text"}, "list<text>"),
          mayFail(S("removeDocument", {"text"})),
          mayFail(P("copyDocument", Q::defaultQueue, {"text", "text"})),
          mayFail(P("syncDocument", Q::defaultQueue, {"text"})),
          mayFail(P("saveDocument", Q::defaultQueue, {"text", "text"})),
      }
  );
  return *d;
}

// Every function here is synchronous and returns none, and each takes a text first. show's
// list<number> matches a std::vector of a floating-point type. The view class is FieldGlow.
const Declaration& FieldGlowNative() {
  static const Declaration* d = made(
      "FieldGlowNative", "VeltoFieldGlow", {}, {},
      {
          S("show", {"text", "list<number>"}),
          S("progress", {"text", "number", "Boolean"}),
          S("pulse", {"text", "number", "number"}),
          S("finish", {"text", "Boolean"}),
          S("reset", {"text"}),
      },
      "FieldGlow"
  );
  return *d;
}

// Both functions run on the main queue, and the view class is FileDropView. devDrag's last
// argument, optional<dictionary>, matches std::optional<velto::Value::Object>.
const Declaration& FileDropNative() {
  static const Declaration* d = made(
      "FileDropNative", "VeltoFileDrop", {}, {},
      {
          A("devDrag", Q::main, {"text", "text", "number", "number", "optional<dictionary>"}, "text"),
          A("devLastFileDrag", Q::main, {}, "list<text>"),
      },
      "FileDropView"
  );
  return *d;
}

// Nested types read from the outside in: dictionary<dictionary<integer>> is a std::map from
// std::string to a std::map from std::string to an integral type. Four functions are instance, and
// switcherPointerMoved is the only synchronous one among them.
const Declaration& FocusNative() {
  static const Declaration* d = made(
      "FocusNative", "VeltoFocus", {}, {},
      {
          S("pressesWithoutRelease", {}, "integer"),
          S("takeFocusHandoffCounts", {}, "dictionary<dictionary<integer>>"),
          S("setConsentEpoch", {"text"}),
          A("pressRepeated", Q::main, {}, "optional<dictionary>"),
          S("takeEditKeyAcks", {}, "dictionary<integer>"),
          S("takeInputSourceKeys", {}, "integer"),
          A("cancelFocusMove", Q::main, {"integer", "Boolean"}),
          instance(A("claimFocus", Q::main, {"integer", "integer"})),
          A("saveKeyResponder", Q::main, {"text"}, "integer"),
          A("restoreKeyResponder", Q::main, {"integer"}, "Boolean"),
          A("discardKeyResponder", Q::main, {"integer"}),
          instance(A("setSwitcherCapture", Q::main, {"Boolean"})),
          instance(A("setDragEscapeCapture", Q::main, {"Boolean"})),
          S("takeHoverCounts", {}, "dictionary<dictionary<integer>>"),
          instance(S("switcherPointerMoved", {}, "Boolean")),
      }
  );
  return *d;
}

// A single synchronous function and the view class GlassEffect; with no events, the definition
// gets no events call.
const Declaration& GlassEffectNative() {
  static const Declaration* d = made(
      "GlassEffectNative", "VeltoGlassEffect", {}, {}, {S("isLiquidGlass", {}, "Boolean")}, "GlassEffect");
  return *d;
}

// complete is an instance function on the main queue returning an integer. takeKept is
// synchronous, with three integer arguments, and returns list<text>, a std::vector<std::string>.
const Declaration& InlineCompletionNative() {
  static const Declaration* d = made(
      "InlineCompletionNative", "VeltoInlineCompletion", {}, {},
      {
          instance(A("complete", Q::main, {"integer", "text", "text"}, "integer")),
          A("keepWhileTyping", Q::main, {"integer", "Boolean"}),
          S("takeKept", {"integer", "integer", "integer"}, "list<text>"),
          A("copyFieldAs", Q::main, {"optional<text>", "optional<text>"}),
      }
  );
  return *d;
}

// All four functions are asynchronous results on defaultQueue. Names are plain strings, so delete,
// a C++ keyword, can still be a function name.
const Declaration& KeychainNative() {
  static const Declaration* d = made(
      "KeychainNative", "VeltoKeychain", {}, {},
      {
          A("get", Q::defaultQueue, {"text"}, "optional<text>"),
          A("read", Q::defaultQueue, {"text"}, "dictionary"),
          A("set", Q::defaultQueue, {"text", "text"}, "Boolean"),
          A("delete", Q::defaultQueue, {"text"}, "Boolean"),
      }
  );
  return *d;
}

// Everything runs on the main queue. requestLocationPermission is the only promise, so it alone
// takes a modules::Promise.
const Declaration& LocationNative() {
  static const Declaration* d = made(
      "LocationNative", "VeltoLocation", {}, {},
      {
          A("locationPermission", Q::main, {}, "text"),
          P("requestLocationPermission", Q::main, {}),
          A("openLocationSettings", Q::main, {}),
          A("devLocationRequests", Q::main, {}, "integer"),
      }
  );
  return *d;
}

// One main-queue function and the view class MagnifyArea; list<dictionary> matches
// std::vector<velto::Value::Object>.
const Declaration& MagnifyAreaNative() {
  static const Declaration* d = made(
      "MagnifyAreaNative", "VeltoMagnifyArea", {}, {},
      {A("devMagnify", Q::main, {"text", "number", "number", "list<dictionary>"}, "dictionary")},
      "MagnifyArea"
  );
  return *d;
}

// MenuStateUpdate, MenuBookmarks and MenuItem are record or enumeration names, so list<MenuItem>
// needs a std::vector whose element type's TypeName gives MenuItem. Four functions are mayFail,
// and the two promises, showMenu and recordShortcut, are instance.
const Declaration& MenusNative() {
  static const Declaration* d = made(
      "MenusNative", "VeltoMenus", {}, {"onCommand", "onSurface"},
      {
          A("setMenuState", Q::main, {"MenuStateUpdate"}),
          A("setMenuBookmarks", Q::main, {"MenuBookmarks"}),
          instance(P("showMenu", Q::main, {"list<MenuItem>"})),
          A("updateMenu", Q::main, {"list<MenuItem>"}),
          mayFail(A("openSurfaces", Q::main, {}, "list<dictionary>")),
          A("capturePageMenus", Q::main, {"Boolean"}),
          mayFail(A("dismissSurface", Q::main, {"text"})),
          mayFail(A("menuBar", Q::main, {}, "list<dictionary>")),
          mayFail(A("performMenuBarItem", Q::main, {"text", "text"}, "text")),
          A("menuShortcuts", Q::main, {}, "list<dictionary>"),
          instance(P("recordShortcut", Q::main, {})),
          A("cancelRecording", Q::main, {}),
          A("mouseShortcutMonitor", Q::main, {}, "dictionary"),
      }
  );
  return *d;
}

// Three promises and two asynchronous results, all on the main queue, with one event,
// onNotificationResponse.
const Declaration& NotificationsNative() {
  static const Declaration* d = made(
      "NotificationsNative", "VeltoNotifications", {}, {"onNotificationResponse"},
      {
          P("notificationPermission", Q::main, {}),
          P("requestNotificationPermission", Q::main, {}),
          P("postNotification", Q::main, {"NotificationOptions"}),
          A("removeNotifications", Q::main, {"list<text>"}),
          A("openNotificationSettings", Q::main, {}),
      }
  );
  return *d;
}

// Five main-queue functions, each taking a text first and returning list<dictionary> or
// dictionary; the view class is PeekStage.
const Declaration& PeekStageNative() {
  static const Declaration* d = made(
      "PeekStageNative", "VeltoPeekStage", {}, {},
      {
          A("devState", Q::main, {"text"}, "list<dictionary>"),
          A("devPageFrames", Q::main, {"text"}, "list<dictionary>"),
          A("devPostMagnify", Q::main, {"text", "number", "number", "text", "number"}, "dictionary"),
          A("devPostScroll", Q::main, {"text", "number", "number", "integer"}, "dictionary"),
          A("devPostButton", Q::main, {"text", "number", "number", "integer"}, "dictionary"),
      },
      "PeekStage"
  );
  return *d;
}

// storageRead and storageWrite run on the module queue, so usesModuleQueue() is true here. The
// module must call moduleQueue() before implementing them, or queueOf refuses with "no module
// queue was given". The other asynchronous functions use the main, utility, userInitiated or
// default queue, and the view class is PluginPageView.
const Declaration& PluginsNative() {
  static const Declaration* d = made(
      "PluginsNative", "VeltoPlugins", {}, {"onLine", "onExit", "onOfficialFetch"},
      {
          S("folder", {}, "text"),
          A("list", Q::utility, {}, "list<dictionary>"),
          P("start", Q::defaultQueue, {"dictionary"}),
          P("stop", Q::defaultQueue, {"text", "integer", "integer"}),
          S("reply", {"text", "integer", "text"}),
          S("event", {"text", "integer", "text"}),
          S("call", {"text", "integer", "text"}),
          P("linkPrograms", Q::defaultQueue, {"dictionary"}),
          P("takeAfterUpdateQuitStops", Q::defaultQueue, {}),
          S("setAfterUpdateQuitConsent", {"text"}),
          P("legacyProgramsInstalled", Q::defaultQueue, {}),
          P("programRegistry", Q::defaultQueue, {}),
          P("sweepPrograms", Q::defaultQueue, {"list<text>"}),
          P("unlinkPrograms", Q::defaultQueue, {"text", "list<text>", "Boolean"}),
          A("officialPlugins", Q::utility, {}, "optional<list<dictionary>>"),
          P("fetchOfficial", Q::defaultQueue, {"text"}),
          S("cancelOfficialFetch", {"text"}),
          A("promoteOfficial", Q::userInitiated, {"text", "text", "text"}, "dictionary"),
          P("hostFetch", Q::defaultQueue, {"dictionary"}),
          A("storageRead", Q::moduleQueue, {"text"}, "dictionary"),
          A("storageWrite", Q::moduleQueue, {"text", "text"}, "dictionary"),
          A("readPluginFile", Q::userInitiated, {"text", "text", "text", "text"}, "dictionary"),
          P("remove", Q::main, {"text", "Boolean", "optional<text>"}),
          S("revealLog", {"text"}),
          S("revealFolder", {}),
          P("devSnapshotPage", Q::main, {"text", "text"}),
      },
      "PluginPageView"
  );
  return *d;
}

// startRecording takes text, Boolean, text and three optional<number>. Its operation's parameters
// must therefore be std::string, bool, std::string and three std::optional of a floating-point
// type, in that order. The view class is ReportVideoView.
const Declaration& ReportNative() {
  static const Declaration* d = made(
      "ReportNative", "VeltoReport", {}, {"onReport"},
      {
          S("draftDirectory", {}, "text"),
          S("fileSize", {"text"}, "integer"),
          S("removeFile", {"text"}),
          instance(A("startRecording", Q::main,
                     {"text", "Boolean", "text", "optional<number>", "optional<number>", "optional<number>"},
                     "Boolean")),
          instance(A("stopRecording", Q::main, {}, "Boolean")),
          instance(A("cancelRecording", Q::main, {})),
          instance(S("isRecording", {}, "Boolean")),
          A("recordingThumbnail", Q::userInitiated, {"text", "text"}, "Boolean"),
          mayFail(A("gzipFile", Q::utility, {"text", "text", "Boolean"}, "integer")),
          mayFail(A("gzipText", Q::utility, {"text", "text"}, "integer")),
          instance(P("upload", Q::defaultQueue, {"text", "text", "text", "dictionary<text>", "text"})),
          instance(S("cancelUploads", {})),
          A("devRenderCost", Q::main, {"text"}, "list<dictionary>"),
          instance(A("devSnapshotPill", Q::main, {"text"}, "optional<dictionary<number>>")),
          A("devRecordingPages", Q::main, {"text"}, "list<dictionary>"),
          A("devPlaceWindow", Q::main, {"text", "list<number>"}, "Boolean"),
          instance(A("devWindowServerAlpha", Q::main, {"integer", "number"}, "Boolean")),
          A("devPages", Q::main, {"text"}, "list<dictionary>"),
      },
      "ReportVideoView"
  );
  return *d;
}

// setScriptState runs on defaultQueue and replyToScript on the main queue; onScriptCommand is the
// one event.
const Declaration& ScriptingNative() {
  static const Declaration* d = made(
      "ScriptingNative", "VeltoScripting", {}, {"onScriptCommand"},
      {
          A("setScriptState", Q::defaultQueue, {"dictionary"}),
          A("replyToScript", Q::main, {"text", "optional<dictionary>", "optional<text>"}),
      }
  );
  return *d;
}

// fetchBangList, a promise on defaultQueue, is the only mayFail function; the rest run
// synchronously or on the main queue.
const Declaration& ShellNative() {
  static const Declaration* d = made(
      "ShellNative", "VeltoShell", {}, {"onOpenURLs", "onAppEvent"},
      {
          A("setAppearance", Q::main, {"text"}),
          A("isDarkAppearance", Q::main, {}, "Boolean"),
          S("startDictation", {}),
          mayFail(P("fetchBangList", Q::defaultQueue, {"optional<text>"})),
          S("copyText", {"text"}),
          S("copyURL", {"text"}),
          A("readText", Q::main, {}, "text"),
      }
  );
  return *d;
}

// The Boolean constant backgroundInstance must be supplied before finish(). launchAtLoginStatus
// runs on the global utility queue, and setLaunchAtLogin is mayFail.
const Declaration& SystemNative() {
  static const Declaration* d = made(
      "SystemNative", "VeltoSystem", {{"backgroundInstance", "Boolean"}}, {},
      {
          A("isDefaultBrowser", Q::main, {}, "Boolean"),
          P("setAsDefaultBrowser", Q::main, {}),
          A("launchAtLoginStatus", Q::utility, {}, "text"),
          mayFail(A("setLaunchAtLogin", Q::main, {"Boolean"})),
          S("fileExists", {"text"}, "Boolean"),
          P("openFile", Q::main, {"text"}),
          A("revealFile", Q::main, {"text"}, "Boolean"),
          A("moveToTrash", Q::main, {"text"}, "Boolean"),
          A("fileIcon", Q::main, {"text", "number"}, "optional<text>"),
          A("runningAppIcon", Q::main, {"integer", "number"}, "optional<text>"),
          S("hapticTick", {}),
          A("setThinScrollBars", Q::main, {"Boolean"}),
      }
  );
  return *d;
}

// watchIdle is the one instance function. moveCompletedDownload runs on the userInitiated global
// queue and returns a dictionary.
const Declaration& SystemSignalsNative() {
  static const Declaration* d = made(
      "SystemSignalsNative", "VeltoSystemSignals", {}, {"onSystemSignal"},
      {
          instance(S("watchIdle", {"list<number>"})),
          S("holdsIncomingLinks", {}, "Boolean"),
          S("setHoldIncomingLinks", {"Boolean", "optional<text>"}),
          S("setApprovedDownloadFolders", {"list<text>"}),
          A("moveCompletedDownload", Q::userInitiated, {"text", "text"}, "dictionary"),
          A("devPost", Q::main, {"text"}, "Boolean"),
      }
  );
  return *d;
}

// Three synchronous functions and four promises on defaultQueue, with no events or view.
const Declaration& TelemetryLocalNative() {
  static const Declaration* d = made(
      "TelemetryLocalNative", "VeltoTelemetryLocal", {}, {},
      {
          S("append", {"text", "text"}),
          S("appendNow", {"text", "text"}),
          S("configure", {"integer", "integer"}),
          P("prune", Q::defaultQueue, {"number"}),
          P("clear", Q::defaultQueue, {}),
          P("exportForReport", Q::defaultQueue, {"number"}),
          P("exportToDownloads", Q::defaultQueue, {"number"}),
      }
  );
  return *d;
}

// Besides the Boolean constant available, seven of the ten functions are tasks built by T, which
// implement passes to taskFunction. In translateBlocks, list<list<text>> is
// std::vector<std::vector<std::string>>, and the result list<optional<list<text>>> is a
// std::vector of std::optional of std::vector<std::string>.
const Declaration& TranslateNative() {
  static const Declaration* d = made(
      "TranslateNative", "VeltoTranslate", {{"available", "Boolean"}}, {},
      {
          S("userLanguages", {}, "list<text>"),
          S("languageName", {"text"}, "text"),
          A("detect", Q::defaultQueue, {"text"}, "optional<text>"),
          T("status", {"text", "text"}, "text"),
          T("supportedLanguages", {}, "list<text>"),
          mayFail(T("prepare", {"text", "text"})),
          T("translateBlocks", {"text", "text", "list<list<text>>", "text"}, "list<optional<list<text>>>"),
          T("open", {"text"}),
          T("cancel", {"text"}),
          mayFail(T("translate", {"text", "text", "list<text>"}, "list<optional<text>>")),
      }
  );
  return *d;
}

// All five functions run on the main queue. setUpdateChannel takes UpdateChannel, a record or
// enumeration name matched through TypeName.
const Declaration& UpdaterNative() {
  static const Declaration* d = made(
      "UpdaterNative", "VeltoUpdater", {}, {},
      {
          A("updaterState", Q::main, {}, "dictionary"),
          A("checkForUpdates", Q::main, {}),
          A("setAutomaticUpdateChecks", Q::main, {"Boolean"}),
          A("setAutomaticUpdateDownloads", Q::main, {"Boolean"}),
          A("setUpdateChannel", Q::main, {"UpdateChannel"}),
      }
  );
  return *d;
}

// read, readStatus and writeStatus all run on the module queue, so they share the one queue given
// through moduleQueue(), and the module must give it before implementing them. watch is
// synchronous.
const Declaration& UserScriptsNative() {
  static const Declaration* d = made(
      "UserScriptsNative", "VeltoUserScripts", {}, {"onChange"},
      {
          S("watch", {"Boolean"}),
          A("read", Q::moduleQueue, {}, "dictionary"),
          A("readStatus", Q::moduleQueue, {}, "optional<text>"),
          mayFail(A("writeStatus", Q::moduleQueue, {"text"})),
      }
  );
  return *d;
}

// devWheel is a main-queue promise, while glideScroll and steerScroll are instance functions with
// an integer first argument. The view class is WheelArea.
const Declaration& WheelAreaNative() {
  static const Declaration* d = made(
      "WheelAreaNative", "VeltoWheelArea", {}, {},
      {
          P("devWheel", Q::main, {"text", "number", "number", "list<dictionary>"}),
          instance(A("glideScroll", Q::main, {"integer", "number", "number"})),
          instance(A("steerScroll", Q::main, {"integer", "number", "number", "number", "Boolean", "Boolean"})),
      },
      "WheelArea"
  );
  return *d;
}

// Lists each of the 31 declarations above once, in the order they are defined; calling it builds
// any that are not yet built.
std::vector<const Declaration*> all() {
  return {&AppNative(),           &AppWindowsNative(),     &AutomationNative(),  &CalendarNative(),
          &ConfigNative(),        &DevNative(),            &DialogsNative(),     &DockSelectionNative(),
          &DocumentsNative(),     &FieldGlowNative(),      &FileDropNative(),    &FocusNative(),
          &GlassEffectNative(),   &InlineCompletionNative(), &KeychainNative(),  &LocationNative(),
          &MagnifyAreaNative(),   &MenusNative(),          &NotificationsNative(), &PeekStageNative(),
          &PluginsNative(),       &ReportNative(),         &ScriptingNative(),   &ShellNative(),
          &SystemNative(),        &SystemSignalsNative(),  &TelemetryLocalNative(), &TranslateNative(),
          &UpdaterNative(),       &UserScriptsNative(),    &WheelAreaNative()};
}

}  // namespace shell::declarations
