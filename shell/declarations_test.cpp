/*
 * Checks the shell module declarations as plain data, then runs them through a live UI runtime.
 * The table tests pin each declaration's name, module name, constant names, events and function
 * count. They also pin a sample of functions' kind, queue, argument types and result, and check
 * kinds against queues for every declaration in all(). The runtime tests register small modules
 * that implement a few operations through DeclaredDefinition and call them by module and function
 * name. They check that ill-fitting arguments are refused before the operation runs, that absent
 * keys get defaults, and how default-queue, module-queue and concurrent calls are scheduled.
 */
#include "shell/declarations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"
#include "base/json.h"
#include "shell/declared_records.h"
#include "shell/dev_module.h"
#include "shell/shell_module.h"
#include "shell/shell_test_support.h"

namespace {

using K = modules::FunctionKind;
using Q = shell::QueuePlace;
namespace decl = shell::declarations;

// One row per declaration function in declarations.h (31 rows). A declaration added to all()
// without a row here, or a row whose module is missing from all(), shows up in the size and lookup
// checks after the loop.
TEST(Declarations, EveryModuleHasItsNameEventsConstantsAndFunctions) {
  struct Row {
    // Bound by reference to the static declaration each function returns; the rows only read it.
    const shell::Declaration& d;
    const char* declaration;
    const char* module;
    std::vector<std::string> constants;
    std::vector<std::string> events;
    // Only the count is pinned here; duplicate names are caught separately inside the loop.
    size_t functions;
  };
  const Row rows[] = {
      {decl::AppNative(), "AppNative", "VeltoApp", {"apiVersion"}, {}, 21},
      {decl::AppWindowsNative(), "AppWindowsNative", "VeltoAppWindows", {}, {"onWindowEvent"}, 26},
      {decl::AutomationNative(), "AutomationNative", "VeltoAutomation", {},
       {"onRequest", "onClose", "onWritten", "onPeerAsk", "onPeerAskEnded"}, 15},
      {decl::CalendarNative(), "CalendarNative", "VeltoCalendar", {}, {"onCalendarChanged"}, 4},
      {decl::ConfigNative(), "ConfigNative", "VeltoConfig", {}, {"onChange"}, 3},
      {decl::DevNative(), "DevNative", "VeltoDev", {}, {}, 0},
      {decl::DialogsNative(), "DialogsNative", "VeltoDialogs", {"dismissesShownOnly"}, {}, 6},
      {decl::DockSelectionNative(), "DockSelectionNative", "VeltoDockSelection", {}, {}, 2},
      {decl::DocumentsNative(), "DocumentsNative", "VeltoDocuments", {}, {}, 10},
      {decl::FieldGlowNative(), "FieldGlowNative", "VeltoFieldGlow", {}, {}, 5},
      {decl::FileDropNative(), "FileDropNative", "VeltoFileDrop", {}, {}, 2},
      {decl::FocusNative(), "FocusNative", "VeltoFocus", {}, {}, 15},
      {decl::GlassEffectNative(), "GlassEffectNative", "VeltoGlassEffect", {}, {}, 1},
      {decl::InlineCompletionNative(), "InlineCompletionNative", "VeltoInlineCompletion", {}, {}, 4},
      {decl::KeychainNative(), "KeychainNative", "VeltoKeychain", {}, {}, 4},
      {decl::LocationNative(), "LocationNative", "VeltoLocation", {}, {}, 4},
      {decl::MagnifyAreaNative(), "MagnifyAreaNative", "VeltoMagnifyArea", {}, {}, 1},
      {decl::MenusNative(), "MenusNative", "VeltoMenus", {}, {"onCommand", "onSurface"}, 13},
      {decl::NotificationsNative(), "NotificationsNative", "VeltoNotifications", {}, {"onNotificationResponse"}, 5},
      {decl::PeekStageNative(), "PeekStageNative", "VeltoPeekStage", {}, {}, 5},
      {decl::PluginsNative(), "PluginsNative", "VeltoPlugins", {}, {"onLine", "onExit", "onOfficialFetch"}, 26},
      {decl::ReportNative(), "ReportNative", "VeltoReport", {}, {"onReport"}, 18},
      {decl::ScriptingNative(), "ScriptingNative", "VeltoScripting", {}, {"onScriptCommand"}, 2},
      {decl::ShellNative(), "ShellNative", "VeltoShell", {}, {"onOpenURLs", "onAppEvent"}, 7},
      {decl::SystemNative(), "SystemNative", "VeltoSystem", {"backgroundInstance"}, {}, 12},
      {decl::SystemSignalsNative(), "SystemSignalsNative", "VeltoSystemSignals", {}, {"onSystemSignal"}, 6},
      {decl::TelemetryLocalNative(), "TelemetryLocalNative", "VeltoTelemetryLocal", {}, {}, 7},
      {decl::TranslateNative(), "TranslateNative", "VeltoTranslate", {"available"}, {}, 10},
      {decl::UpdaterNative(), "UpdaterNative", "VeltoUpdater", {}, {}, 5},
      {decl::UserScriptsNative(), "UserScriptsNative", "VeltoUserScripts", {}, {"onChange"}, 4},
      {decl::WheelAreaNative(), "WheelAreaNative", "VeltoWheelArea", {}, {}, 3},
  };
  std::set<std::string> modules;
  for (const Row& r : rows) {
    // Every failure inside the loop is labelled with the module name, so one bad row is easy to
    // find among 31.
    SCOPED_TRACE(r.module);
    EXPECT_EQ(r.d.name, r.declaration);
    EXPECT_EQ(r.d.moduleName, r.module);
    std::vector<std::string> constants;
    // Only constant names are compared, in declaration order; their values are supplied later by
    // the module (see DialogsRecorder), not by the declaration.
    for (const auto& c : r.d.constants) constants.push_back(c.name);
    EXPECT_EQ(constants, r.constants);
    EXPECT_EQ(r.d.events, r.events);
    EXPECT_EQ(r.d.functions.size(), r.functions);
    std::set<std::string> names;
    // set::insert returns false in .second for a name already present, so a function declared
    // twice in one module fails with its name.
    for (const auto& f : r.d.functions) EXPECT_TRUE(names.insert(f.name).second) << f.name << " twice";
    modules.insert(r.module);
  }
  // Equal size plus every all() name found in the table means a declaration left out of the table,
  // or one left out of all(), fails here.
  EXPECT_EQ(modules.size(), decl::all().size());
  for (const auto* d : decl::all()) EXPECT_TRUE(modules.count(d->moduleName)) << d->moduleName;
}

// Synchronous functions and tasks run on no queue of ours, every other function on one; tasks
// are VeltoTranslate's alone, and only VeltoPlugins and VeltoUserScripts have a queue of their own.
TEST(Declarations, KindsAndQueuesFitTogether) {
  // Collected across all declarations and compared as whole sets at the end, so a task or module
  // queue turning up in any other module fails.
  std::set<std::string> withTasks, withModuleQueue;
  for (const auto* d : decl::all()) {
    for (const auto& f : d->functions) {
      SCOPED_TRACE(d->moduleName + "." + f.name);
      // Only the two async kinds need a queue. Synchronous functions and tasks must declare
      // Q::none, and any other pairing fails.
      bool queued = f.kind == K::asyncResult || f.kind == K::asyncPromise;
      EXPECT_EQ(f.queue != Q::none, queued);
      if (f.kind == K::asyncPromise) {
        // A promise-style function declares its result as "none"; the value it settles with is not
        // part of the declaration.
        EXPECT_EQ(f.result, "none");
      }
      if (f.kind == K::asyncTask) withTasks.insert(d->moduleName);
    }
    if (d->usesModuleQueue()) withModuleQueue.insert(d->moduleName);
  }
  EXPECT_EQ(withTasks, (std::set<std::string>{"VeltoTranslate"}));
  EXPECT_EQ(withModuleQueue, (std::set<std::string>{"VeltoPlugins", "VeltoUserScripts"}));
}

// Spot-checks single functions. Argument and result types are compared as their declared text,
// such as "optional<list<number>>", a record name like "OpenWindowOptions", or an enum name like
// "UpdateChannel".
TEST(Declarations, FunctionsKeepTheirKindQueueArgumentsAndResult) {
  struct Row {
    const shell::Declaration& d;
    const char* function;
    K kind;
    Q queue;
    std::vector<std::string> arguments;
    const char* result;
    bool instance;
  };
  const Row rows[] = {
      {decl::AppNative(), "interfaceScale", K::synchronous, Q::none, {}, "number", false},
      {decl::AppNative(), "crashReports", K::asyncResult, Q::defaultQueue, {"number"}, "list<dictionary>", false},
      {decl::AppNative(), "appIcons", K::asyncResult, Q::defaultQueue, {"number"}, "list<dictionary>", false},
      {decl::AppNative(), "share", K::asyncPromise, Q::main,
       {"text", "optional<text>", "optional<text>", "optional<list<number>>"}, "none", false},
      {decl::AppWindowsNative(), "openWindow", K::asyncResult, Q::main, {"text", "OpenWindowOptions"}, "none", false},
      {decl::AppWindowsNative(), "raiseView", K::asyncResult, Q::main, {"integer", "integer", "Boolean"}, "none", true},
      {decl::AppWindowsNative(), "windowFrame", K::asyncResult, Q::main, {"text"}, "optional<list<number>>", false},
      {decl::FocusNative(), "takeFocusHandoffCounts", K::synchronous, Q::none, {}, "dictionary<dictionary<integer>>",
       false},
      {decl::FocusNative(), "switcherPointerMoved", K::synchronous, Q::none, {}, "Boolean", true},
      {decl::MenusNative(), "showMenu", K::asyncPromise, Q::main, {"list<MenuItem>"}, "none", true},
      {decl::SystemNative(), "launchAtLoginStatus", K::asyncResult, Q::utility, {}, "text", false},
      {decl::SystemSignalsNative(), "moveCompletedDownload", K::asyncResult, Q::userInitiated, {"text", "text"},
       "dictionary", false},
      {decl::PluginsNative(), "storageWrite", K::asyncResult, Q::moduleQueue, {"text", "text"}, "dictionary", false},
      {decl::ReportNative(), "upload", K::asyncPromise, Q::defaultQueue,
       {"text", "text", "text", "dictionary<text>", "text"}, "none", true},
      {decl::TranslateNative(), "translateBlocks", K::asyncTask, Q::none, {"text", "text", "list<list<text>>", "text"},
       "list<optional<list<text>>>", false},
      {decl::UpdaterNative(), "setUpdateChannel", K::asyncResult, Q::main, {"UpdateChannel"}, "none", false},
      {decl::ShellNative(), "fetchBangList", K::asyncPromise, Q::defaultQueue, {"optional<text>"}, "none", false},
      {decl::ShellNative(), "copyURL", K::synchronous, Q::none, {"text"}, "none", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.d.moduleName) + "." + r.function);
    // find returns nullptr for a name the declaration lacks. ASSERT_NE then ends the whole test,
    // not just this row.
    const shell::FunctionDeclaration* f = r.d.find(r.function);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, r.kind);
    EXPECT_EQ(f->queue, r.queue);
    EXPECT_EQ(f->arguments, r.arguments);
    EXPECT_EQ(f->result, r.result);
    // instance separates functions declared as instance functions; e.g. raiseView and showMenu are
    // true, openWindow is false.
    EXPECT_EQ(f->instance, r.instance);
  }
}

// A later module supplies only its operations; this one plays VeltoAppWindows, VeltoMenus and
// VeltoUpdater with recording operations, to show the conversion the declarations ask for.
struct Calls {
  // Names of operations that actually ran, in call order. The refusal test relies on it staying
  // empty.
  std::vector<std::string> made;
  shell::OpenWindowOptions lastOptions;
  std::vector<shell::MenuItem> lastItems;
  std::vector<modules::Rect> frames;
  shell::ConfirmOptions lastConfirm;
};
// The recording lambdas capture nothing and reach the test's Calls only through this pointer. It
// is set in SetUp and cleared in TearDown, so the operations may only run in between.
Calls* gCalls = nullptr;

// Implements only openWindow and setWindowFrame of AppWindowsNative and never calls finish(), so
// the rest of the declaration goes unimplemented.
class Recorder : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    // DeclaredDefinition fills d from the declaration; each implement then adds one operation
    // whose C++ signature must match the declared arguments and result.
    shell::DeclaredDefinition declared(shell::declarations::AppWindowsNative(), d);
    declared.implement("openWindow", [](std::string id, shell::OpenWindowOptions options) {
      gCalls->made.push_back("openWindow " + id);
      gCalls->lastOptions = options;
    });
    // The frame argument arrives already converted to a Rect. The test below sends it once as an
    // object and once as four numbers and expects equal values.
    declared.implement("setWindowFrame", [](std::string, modules::Rect frame) {
      gCalls->frames.push_back(frame);
      // The empty optional object is the result setWindowFrame's declaration asks for; returning
      // nothing would not match.
      return std::optional<velto::Value::Object>();
    });
    return d;
  }
};

class MenusRecorder : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    // Used as a temporary: implement returns the builder, so calls chain, and only d outlives the
    // statement.
    shell::DeclaredDefinition(shell::declarations::MenusNative(), d)
        .implement("updateMenu", [](std::vector<shell::MenuItem> items) {
          gCalls->made.push_back("updateMenu");
          gCalls->lastItems = items;
        });
    return d;
  }
};

class UpdaterRecorder : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    shell::DeclaredDefinition(shell::declarations::UpdaterNative(), d)
        .implement("setUpdateChannel", [](shell::UpdateChannel channel) {
          // Only the declared strings "stable" and "nightly" reach here. Anything else is refused
          // during conversion, before this lambda runs.
          gCalls->made.push_back(channel == shell::UpdateChannel::nightly ? "nightly" : "stable");
        });
    return d;
  }
};

class DialogsRecorder : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    // The declaration names the constant and the module gives its value. The defaults test reads
    // it back from runtime.modules()[3].
    shell::DeclaredDefinition(shell::declarations::DialogsNative(), d)
        .constant("dismissesShownOnly", velto::Value(true))
        .implement("confirm", [](shell::ConfirmOptions options, modules::Promise promise) {
          gCalls->lastConfirm = options;
          promise.resolve(true);
        });
    return d;
  }
};

// Holds the single settlement of one call. The promise writes into it through this, so the Outcome
// must outlive the call it is passed to.
struct Outcome {
  std::optional<modules::Promise::Settlement> settlement;
  modules::Promise promise() {
    return modules::Promise([this](modules::Promise::Settlement s) { settlement = std::move(s); });
  }
};

class DeclaredCallsTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Set before start() so no recorded operation can run while gCalls is still null.
    gCalls = &calls;
    runtime.start();
  }
  void TearDown() override {
    // The runtime is stopped before gCalls is cleared, for the same reason in reverse.
    runtime.stop();
    gCalls = nullptr;
    ShellTest::TearDown();
  }
  // Runs the main loop until the promise settles or 5 seconds pass. Without a settlement the
  // EXPECT fails and a default Settlement is returned, so callers' own checks fail instead of
  // crashing.
  modules::Promise::Settlement call(const char* module, const char* function, velto::Value::Array args) {
    Outcome o;
    runtime.callAsync(module, function, args, o.promise());
    loop().runUntil([&] { return o.settlement.has_value(); }, std::chrono::seconds(5));
    EXPECT_TRUE(o.settlement.has_value());
    return o.settlement.value_or(modules::Promise::Settlement{});
  }

  Calls calls;
  // The order matters: DialogsRecorder is fourth, which is why the defaults test reads
  // runtime.modules()[3].
  modules::UIRuntime runtime{{modules::ModuleClass::of<Recorder>("AppWindowsModule"),
                              modules::ModuleClass::of<MenusRecorder>("MenusModule"),
                              modules::ModuleClass::of<UpdaterRecorder>("UpdaterModule"),
                              modules::ModuleClass::of<DialogsRecorder>("DialogsModule")}};
};

// Each refused before the operation runs, with the framework's error naming the argument.
TEST_F(DeclaredCallsTest, WhatDoesNotFitTheDeclarationIsRefusedBeforeTheOperationRuns) {
  struct Case {
    const char* module;
    const char* function;
    velto::Value::Array args;
  };
  // Each case breaks one rule. "beta" is not a channel, and "Nightly" differs from "nightly" only
  // in case. "tab" is not a WindowKind, "yes" is not a Boolean, and three numbers are not a frame.
  // A string is not a record, and "hyper" is not a ModifierName even deep inside a child item.
  const Case cases[] = {
      {"VeltoUpdater", "setUpdateChannel", {"beta"}},
      {"VeltoUpdater", "setUpdateChannel", {"Nightly"}},
      {"VeltoAppWindows", "openWindow", {"w1", velto::Value::object({{"kind", "tab"}})}},
      {"VeltoAppWindows", "openWindow", {"w1", velto::Value::object({{"incognito", "yes"}})}},
      {"VeltoAppWindows", "openWindow", {"w1", velto::Value::object({{"frame", velto::Value::array({1, 2, 3})}})}},
      {"VeltoAppWindows", "openWindow", {"w1", "not a record"}},
      {"VeltoAppWindows", "setWindowFrame", {"w1", velto::Value::array({1, 2, 3})}},
      {"VeltoMenus", "updateMenu",
       {velto::Value::array({velto::Value::object(
           {{"id", "a"},
            {"children", velto::Value::array({velto::Value::object({{"modifiers", velto::Value::array({"hyper"})}})})}})})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + "." + c.function + " " + velto::JSONText(velto::Value(c.args)));
    auto s = call(c.module, c.function, c.args);
    // A refusal rejects the promise with kInvalidArgument, and the framework's message mentions
    // the argument.
    EXPECT_FALSE(s.resolved);
    EXPECT_EQ(s.code, modules::kInvalidArgument);
    EXPECT_NE(s.message.find("argument"), std::string::npos) << s.message;
  }
  // Nothing was recorded: no openWindow, updateMenu or setUpdateChannel operation ran for any
  // case.
  EXPECT_TRUE(calls.made.empty());
}

TEST_F(DeclaredCallsTest, WhatFitsReachesTheOperationWithItsDefaults) {
  EXPECT_TRUE(call("VeltoUpdater", "setUpdateChannel", {"nightly"}).resolved);

  // A record with no keys has every default; null is absent.
  EXPECT_TRUE(call("VeltoAppWindows", "openWindow", {"w1", velto::Value::object()}).resolved);
  EXPECT_EQ(calls.lastOptions.kind, shell::WindowKind::browser);
  EXPECT_FALSE(calls.lastOptions.frame.has_value());
  EXPECT_TRUE(call("VeltoAppWindows", "openWindow",
                   {"w2", velto::Value::object({{"kind", "settings"}, {"frame", velto::Value::object({{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}})}, {"profile", nullptr}})})
                  .resolved);
  EXPECT_EQ(calls.lastOptions.kind, shell::WindowKind::settings);
  EXPECT_EQ(calls.lastOptions.frame, (modules::Rect{1, 2, 3, 4}));
  // The explicit null for "profile" left the optional empty, just as leaving the key out would.
  EXPECT_FALSE(calls.lastOptions.profile.has_value());

  // A frame as an object and as four numbers reaches the operation alike.
  call("VeltoAppWindows", "setWindowFrame", {"w1", velto::Value::object({{"x", 5}, {"y", 6}, {"width", 7}, {"height", 8}})});
  // The four numbers are read in the order x, y, width, height, matching the object form just
  // before.
  call("VeltoAppWindows", "setWindowFrame", {"w1", velto::Value::array({5, 6, 7, 8})});
  ASSERT_EQ(calls.frames.size(), 2u);
  EXPECT_EQ(calls.frames[0], calls.frames[1]);

  // An item given only "id" and "title" is enabled, unchecked, with no key, modifiers or submenu.
  call("VeltoMenus", "updateMenu", {velto::Value::array({velto::Value::object({{"id", "a"}, {"title", "A"}})})});
  ASSERT_EQ(calls.lastItems.size(), 1u);
  const shell::MenuItem& item = calls.lastItems[0];
  EXPECT_TRUE(item.enabled);
  EXPECT_FALSE(item.checked);
  EXPECT_TRUE(item.key.empty());
  EXPECT_TRUE(item.modifiers.empty());
  EXPECT_FALSE(item.children.has_value());

  // Defaults of the record's own: the confirm buttons are titled "OK" and "Cancel".
  EXPECT_TRUE(call("VeltoDialogs", "confirm", {velto::Value::object()}).resolved);
  EXPECT_EQ(calls.lastConfirm.confirmTitle, "OK");
  EXPECT_EQ(calls.lastConfirm.cancelTitle, "Cancel");
  // The constant set in DialogsRecorder through DeclaredDefinition shows up in the runtime's
  // module list.
  EXPECT_EQ(runtime.modules()[3].constants, (velto::Value::Object{{"dismissesShownOnly", true}}));
}

// Functions declared on the default queue, of two different modules, never run at the same time.
std::atomic<int> gInside{0}, gOverlaps{0}, gOffQueue{0};
// Run by both players' operations. It counts calls made off the default queue and calls that start
// while another is still inside; fetch_add returning non-zero means someone else was already in.
void defaultQueueWork() {
  if (!modules::defaultQueue().isCurrent()) ++gOffQueue;
  if (gInside.fetch_add(1) != 0) ++gOverlaps;
  // The yields widen the window in which a second queue could enter, so an overlap would be likely
  // to show up as a count.
  for (int k = 0; k < 200; ++k) std::this_thread::yield();  // room for another queue to step in
  gInside.fetch_sub(1);
}
// Its only operation is KeychainNative's "get"; DockSelectionPlayer implements iconAccent the same
// way. Both run defaultQueueWork.
class KeychainPlayer : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    shell::DeclaredDefinition(shell::declarations::KeychainNative(), d).implement("get", [](std::string) {
      defaultQueueWork();
      return std::optional<std::string>();
    });
    return d;
  }
};
class DockSelectionPlayer : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    shell::DeclaredDefinition(shell::declarations::DockSelectionNative(), d).implement("iconAccent", [](std::string) {
      defaultQueueWork();
      return std::optional<std::string>();
    });
    return d;
  }
};

TEST_F(DeclaredCallsTest, DefaultQueueCallsOfTwoModulesNeverOverlap) {
  gInside = 0;
  gOverlaps = 0;
  gOffQueue = 0;
  // A runtime of its own with just these two modules, separate from the fixture's runtime.
  modules::UIRuntime two({modules::ModuleClass::of<KeychainPlayer>("KeychainModule"),
                          modules::ModuleClass::of<DockSelectionPlayer>("DockSelectionModule")});
  two.start();
  std::vector<std::unique_ptr<Outcome>> outcomes;
  std::atomic<int> settled{0};
  // Alternates modules: odd i calls VeltoKeychain.get and even i calls
  // VeltoDockSelection.iconAccent, 20 calls each, all queued before any settles.
  for (int i = 0; i < 40; ++i) {
    two.callAsync(i % 2 ? "VeltoKeychain" : "VeltoDockSelection", i % 2 ? "get" : "iconAccent", {"k"},
                  modules::Promise([&](modules::Promise::Settlement) {
                    ++settled;
                    // Wakes the main run loop so runUntil rechecks its condition after each
                    // settlement.
                    foundation::RunLoop::main().wake();
                  }));
  }
  loop().runUntil([&] { return settled == 40; }, std::chrono::seconds(20));
  EXPECT_EQ(settled, 40);
  // Zero overlaps across 40 calls means the two modules' default-queue work ran one call at a
  // time.
  EXPECT_EQ(gOverlaps, 0);
  EXPECT_EQ(gOffQueue, 0);
}

// Plays VeltoPlugins' storage on its own serial queue and VeltoTranslate's detect and status.
std::mutex gPlayLock;
std::condition_variable gPlayed;
std::vector<std::string> gWrites;
bool gStatusRan = false;
class PluginsAndTranslatePlayer : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    // Static, so every definition() call uses the same serial queue. The captureless lambda below
    // can use it to record whether it runs on that queue.
    static const dispatch::Queue storage = dispatch::Queue::serial("velto.plugins.storage");
    shell::DeclaredDefinition(shell::declarations::PluginsNative(), d)
        .moduleQueue(storage)
        .implement("storageWrite", [](std::string name, std::string content) {
          std::lock_guard guard(gPlayLock);
          gWrites.push_back((storage.isCurrent() ? "on the storage queue: " : "elsewhere: ") + name + "=" + content);
          return velto::Value::Object();
        });
    return d;
  }
};
// Implements only detect and status of TranslateNative and gives the declared constant "available"
// the value false.
class TranslatePlayer : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    shell::DeclaredDefinition(shell::declarations::TranslateNative(), d)
        .constant("available", velto::Value(false))
        .implement("detect", [](std::string) {
          // Holds the default queue until a status task has run (or gives up).
          std::unique_lock lock(gPlayLock);
          // Waits at most 10 seconds. It returns "after status" only if status ran while detect
          // was still blocked, and "alone" otherwise.
          bool ran = gPlayed.wait_for(lock, std::chrono::seconds(10), [] { return gStatusRan; });
          return std::optional<std::string>(ran ? "after status" : "alone");
        })
        .implement("status", [](std::string, std::string) {
          {
            std::lock_guard guard(gPlayLock);
            gStatusRan = true;
          }
          gPlayed.notify_all();
          return std::string("installed");
        });
    return d;
  }
};

// detect is called first and blocks until status has run. So detect resolving "after status" shows
// that status did not wait behind it.
TEST_F(DeclaredCallsTest, ModuleQueueCallsKeepTheirOrderAndTasksDontWaitForTheDefaultQueue) {
  {
    std::lock_guard guard(gPlayLock);
    gWrites.clear();
    gStatusRan = false;
  }
  modules::UIRuntime two({modules::ModuleClass::of<PluginsAndTranslatePlayer>("PluginsModule"),
                          modules::ModuleClass::of<TranslatePlayer>("TranslateModule")});
  two.start();
  std::atomic<int> settled{0};
  std::optional<modules::Promise::Settlement> detected;
  auto count = [&](modules::Promise::Settlement) {
    ++settled;
    foundation::RunLoop::main().wake();
  };
  two.callAsync("VeltoTranslate", "detect", {"hallo"}, modules::Promise([&](modules::Promise::Settlement s) {
                  detected = s;
                  count(s);
                }));
  two.callAsync("VeltoTranslate", "status", {"de", "en"}, modules::Promise(count));
  two.callAsync("VeltoPlugins", "storageWrite", {"p", "1"}, modules::Promise(count));
  // Two writes to the same name; the expected order p=1 then p=2 shows the module queue runs calls
  // in the order made.
  two.callAsync("VeltoPlugins", "storageWrite", {"p", "2"}, modules::Promise(count));
  loop().runUntil([&] { return settled == 4; }, std::chrono::seconds(20));
  ASSERT_EQ(settled, 4);
  ASSERT_TRUE(detected && detected->resolved);
  EXPECT_EQ(detected->value, velto::Value("after status"));
  EXPECT_EQ(gWrites, (std::vector<std::string>{"on the storage queue: p=1", "on the storage queue: p=2"}));
}

// Mismatches are found while the module builds its definition and thrown as logic_error. The
// argument type differs from UpdateChannel, the result differs, the Promise parameter does not fit
// checkForUpdates, the name is undeclared, and the constant apiVersion is not declared by
// UpdaterNative.
TEST(DeclaredDefinition, AnOperationThatDoesNotMatchItsDeclarationIsAFaultOfTheModule) {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::UpdaterNative(), d);
  EXPECT_THROW(declared.implement("setUpdateChannel", [](std::string) {}), std::logic_error);
  EXPECT_THROW(declared.implement("updaterState", [] {}), std::logic_error);  // result differs
  EXPECT_THROW(declared.implement("checkForUpdates", [](modules::Promise) {}), std::logic_error);
  EXPECT_THROW(declared.implement("noSuchFunction", [] {}), std::logic_error);
  EXPECT_THROW(declared.constant("apiVersion", velto::Value(99)), std::logic_error);
  declared.implement("checkForUpdates", [] {});
  // Only checkForUpdates of UpdaterNative's five functions is implemented, so finish() throws.
  EXPECT_THROW(declared.finish(), std::logic_error);

  modules::ModuleDefinition plugins;
  shell::DeclaredDefinition withoutQueue(shell::declarations::PluginsNative(), plugins);
  // PluginsNative needs a module queue, and none was set on this builder, so even a matching
  // operation is refused.
  EXPECT_THROW(withoutQueue.implement("storageRead", [](std::string) { return velto::Value::Object(); }),
               std::logic_error);
}

TEST(DeclaredDefinition, TheShellAndDevModulesSupplyTheirWholeDeclarations) {
  ShellModule shell;
  modules::ModuleDefinition d = shell.definition();  // finish() would have thrown
  EXPECT_EQ(d.moduleName(), "VeltoShell");
  EXPECT_EQ(d.eventNames(), (std::vector<std::string>{"onOpenURLs", "onAppEvent"}));
  for (const auto& f : shell::declarations::ShellNative().functions) {
    const modules::FunctionDefinition* made = d.findFunction(f.name);
    ASSERT_NE(made, nullptr) << f.name;
    EXPECT_EQ(made->kind, f.kind) << f.name;
    // A built function carries a queue exactly when its declaration asks for the main queue, per
    // this check.
    EXPECT_EQ(made->queue.has_value(), f.queue == Q::main) << f.name;
  }
  DevModule dev;
  modules::ModuleDefinition devDefinition = dev.definition();
  EXPECT_EQ(devDefinition.moduleName(), "VeltoDev");
  // DevNative declares no functions, events or constants, so its built definition is empty in all
  // three.
  EXPECT_TRUE(devDefinition.functions().empty());
  EXPECT_TRUE(devDefinition.eventNames().empty());
  EXPECT_TRUE(devDefinition.constantValues().empty());
}

}  // namespace
