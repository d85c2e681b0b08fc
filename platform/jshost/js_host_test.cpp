/*
 * Tests JSHost against a UIRuntime that holds one demo module, with the main loop and the clock
 * driven by VirtualTimeTest. The fixture collects console lines under a lock and records exit
 * statuses instead of ending the process. Each test starts the host, queues scripts with
 * evaluate() or a bundle file, then turns the main loop with runUntil or advance until the
 * expected line shows and the host is idle. The module's observing hooks and a process-wide task
 * hook log into global vectors that tests read after the JavaScript thread is idle. The last test
 * spawns the runner program with UI_BUNDLE and checks its output and exit status.
 */
#include "platform/jshost/js_host.h"

#include "platform/foundation/notification_center.h"

#include <fcntl.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"
#include "platform/modules/view.h"

// The process environment, copied by runBundle into the spawned runner's environment.
extern char** environ;

namespace jshost {
namespace {

using namespace std::chrono_literals;
using velto::Value;

// Counts DemoModule constructions; SetUp resets it, so the first instance in a test is 1 and the
// one a reload makes is 2.
std::atomic<int> instances{0};
std::vector<std::string> hooks;  // main thread and JavaScript thread, never at once in these tests
std::mutex hooksLock;

// Called from the module's observing hooks; the lock guards the vector against the fixture reading
// it.
void note(const std::string& what) {
  std::lock_guard g(hooksLock);
  hooks.push_back(what);
}

// A view the scripts mount by the module's name; "poke" answers its "size" prop through "onPoke".
class DemoView : public modules::ReactView, public modules::View {
 public:
  explicit DemoView(std::shared_ptr<modules::AppContext> context) : modules::View(std::move(context)) {}
  // Set by the "size" prop; "poke" both sends it in onPoke and answers with it.
  int64_t size = 0;
};

class DemoModule : public modules::Module {
 public:
  // Taken from the counter, so each instance reports its own number through the "instance"
  // constant.
  DemoModule() : id_(++instances) {}
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoDemo").constant("version", 2).constant("instance", id_).events({"onTick"});
    // One listener added and later removed must give exactly one start and one stop, as the first
    // test checks.
    d.onStartObserving("onTick", [] { note("start onTick"); });
    d.onStopObserving("onTick", [] { note("stop onTick"); });
    // Arguments must be integers: a string argument makes the call throw ERR_INVALID_ARGUMENT
    // before anything runs.
    d.function("add", [](int64_t a, int64_t b) { return a + b; });
    // 2^53 = 9007199254740992, the value the script must print unchanged.
    d.function("big", [] { return int64_t{1} << 53; });
    // Returns nothing, which the script sees as null.
    d.function("nothing", [] {});
    d.asyncFunction("twice", [](double n, modules::Promise p) {
      // The (void) cast gives both paths the same void return type: -1 rejects with ERR_NEGATIVE,
      // 21 resolves to 42.
      if (n < 0) return (void)p.reject("ERR_NEGATIVE", "no negative numbers");
      p.resolve(n * 2);
    });
    // Runs on the main queue and adds "main": true to the object it got; a non-object such as 7
    // rejects with ERR_INVALID_ARGUMENT.
    d.asyncFunction("onMain", dispatch::Queue::main(), [](Value::Object o) {
      o.set("main", dispatch::isMainThread());
      return o;
    });
    // Resolves "t" to "t!", possibly after other promises, which is why the first test waits for
    // it separately.
    d.taskFunction("task", [](std::string s) { return s + "!"; });
    // Sends count events numbered 1..count from this instance; tick(3) sends n = 1, 2, 3.
    d.asyncFunction("tick", dispatch::Queue::main(), [this](int count) {
      for (int n = 1; n <= count; ++n) sendEvent("onTick", Value::object({{"n", n}}));
    });
    // Asks for work on the JavaScript thread, which tells the script where it ran.
    d.asyncFunction("viaJavaScriptThread", dispatch::Queue::main(), [this] {
      // The event body reports which thread ran the callback; the views test expects "js".
      appContext()->executeOnJavaScriptThread([this] {
        sendEvent("onTick", Value::object({{"n", dispatch::isMainThread() ? "main" : "js"}}));
      });
    });
    // The view manager takes the module's name, so createView with 'VeltoDemo' makes a DemoView.
    d.view<DemoView>([](modules::ViewBuilder<DemoView>& v) {
      v.prop("size", [](DemoView& view, int64_t size) { view.size = size; });
      v.events({"onPoke"});
      v.asyncFunction("poke", [](DemoView& view) {
        // After updateView sets size 9, poking gives both "poked 3 9" through the prop handler and
        // "poke answered 9" through the promise.
        view.dispatchEvent("onPoke", Value::object({{"size", view.size}}));
        return view.size;
      });
    });
    return d;
  }

 private:
  int id_;
};

class JSHostTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Reset per test so instance numbers start at 1 again.
    instances = 0;
    hooks.clear();
    // The sink runs on the JavaScript thread, hence the lock; warn lines get "W ", error lines "E
    // ", log lines no prefix.
    host.setConsoleSink([this](JSHost::ConsoleLevel level, const std::string& line) {
      std::lock_guard g(lock);
      lines.push_back((level == JSHost::ConsoleLevel::log ? "" : level == JSHost::ConsoleLevel::warn ? "W " : "E ") +
                      line);
    });
    host.setExitHandler([this](int status) { exits.push_back(status); });
  }
  void TearDown() override {
    // The host is stopped first because stop() leaves the UI runtime running.
    host.stop();
    runtime.stop();
    VirtualTimeTest::TearDown();
  }

  // Returns a copy so callers iterate without holding the lock while the script keeps printing.
  std::vector<std::string> output() {
    std::lock_guard g(lock);
    return lines;
  }
  bool has(const std::string& line) {
    auto all = output();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Runs the main loop until the script printed `line` and the host is idle.
  bool waitFor(const std::string& line) {
    // A printed line alone is not enough: promise settlements or batches may still be queued
    // behind it.
    return loop().runUntil([&] { return has(line) && host.isIdle(); }, 10000ms);
  }
  bool idle() { return loop().runUntil([&] { return host.isIdle(); }, 10000ms); }

  // Declared before host, so the host is built on a live runtime and destroyed before it.
  modules::UIRuntime runtime{{modules::ModuleClass::of<DemoModule>("DemoModule")}};
  JSHost host{runtime};
  std::mutex lock;
  std::vector<std::string> lines;
  std::vector<int> exits;  // main... only read after the JavaScript thread is idle
};

TEST_F(JSHostTest, ScriptCallsFunctionsOfEveryKindAndHearsEvents) {
  host.start();
  host.evaluate(R"JS(
    const D = NativeModules.VeltoDemo;
    console.log('sync', D.add(2, 3), D.version, D.big(), D.nothing());
    try { D.add('2', 3); } catch (e) { console.log('threw', e.code, e.message); }
    D.twice(21).then(v => console.log('resolved', v));
    D.twice(-1).catch(e => console.log('rejected', e instanceof Error, e.code, e.message));
    D.onMain({ a: [1, 2.5, null] }).then(v => console.log('main', JSON.stringify(v)));
    D.task('t').then(v => console.log('task', v));
    D.onMain(7).catch(e => console.log('bad argument', e.code));
    const subscription = new NativeEventEmitter(D).addListener('onTick', body => {
      console.log('tick', body.n);
      if (body.n === 2) subscription.remove();
    });
    D.tick(3).then(() => console.log('ticked'));
  )JS");
  ASSERT_TRUE(waitFor("ticked"));
  // The task promise may settle after "ticked", so its line needs a wait of its own.
  ASSERT_TRUE(loop().runUntil([&] { return has("task t!") && host.isIdle(); }, 10000ms));
  auto all = output();
  // Each line must appear somewhere; the order across separate promises is not fixed.
  for (const char* line : {
           "sync 5 2 9007199254740992 null",
           "threw ERR_INVALID_ARGUMENT VeltoDemo.add: argument 1 isn't an integer (it's a string)",
           "resolved 42",
           "rejected true ERR_NEGATIVE no negative numbers",
           R"(main {"a":[1,2.5,null],"main":true})",
           "bad argument ERR_INVALID_ARGUMENT",
           "tick 1",
           "tick 2",
       }) {
    EXPECT_TRUE(std::find(all.begin(), all.end(), line) != all.end()) << line;
  }
  // tick(3) sends three events, but the listener removed itself on n === 2.
  EXPECT_FALSE(has("tick 3"));  // the listener was removed after the second
  EXPECT_EQ(hooks, (std::vector<std::string>{"start onTick", "stop onTick"}));
}

TEST_F(JSHostTest, ModuleObjectsOfferAddListenerAndConsoleFormatsValues) {
  host.start();
  host.evaluate(R"JS(
    const D = NativeModules.VeltoDemo;
    D.addListener('onTick', body => console.log('heard', body.n));
    console.warn('careful', { a: 1 }, [1, 'two'], undefined, null, 1.5);
    console.error(new TypeError('bad'));
    D.tick(1);
  )JS");
  ASSERT_TRUE(waitFor("heard 1"));
  // Objects and arrays print as JSON, undefined and null as words, and the level prefix comes from
  // the sink.
  EXPECT_TRUE(has(R"(W careful {"a":1} [1,"two"] undefined null 1.5)"));
  EXPECT_TRUE(has("E TypeError: bad"));
}

TEST_F(JSHostTest, TimersFollowTheVirtualClock) {
  host.start();
  host.evaluate(R"JS(
    setTimeout((a, b) => console.log('timeout', a, b), 1000, 'x', 'y');
    const cancelled = setTimeout(() => console.log('cancelled ran'), 500);
    clearTimeout(cancelled);
    let n = 0;
    const interval = setInterval(() => { console.log('interval', ++n); if (n === 3) clearInterval(interval); }, 300);
  )JS");
  // Waiting first lets the script arm its timers before the clock moves.
  ASSERT_TRUE(idle());
  // Each step lets the script run (and re-arm its interval) before the clock moves on.
  const std::pair<std::chrono::milliseconds, std::vector<std::string>> steps[] = {
      {299ms, {}},
      {1ms, {"interval 1"}},
      {300ms, {"interval 1", "interval 2"}},
      {300ms, {"interval 1", "interval 2", "interval 3"}},
      {100ms, {"interval 1", "interval 2", "interval 3", "timeout x y"}},
      {1000ms, {"interval 1", "interval 2", "interval 3", "timeout x y"}},
  };
  for (const auto& [by, expected] : steps) {
    loop().advance(by);
    ASSERT_TRUE(idle());
    EXPECT_EQ(output(), expected) << "after " << by.count() << " ms more";
  }
}

TEST_F(JSHostTest, ExitFlushesEndsTheScriptAndRunsNoMoreJavaScript) {
  host.start();
  host.evaluate(R"JS(
    console.log('before');
    setTimeout(() => console.log('timer after exit'), 10);
    __platform.exit(3);
    console.log('after');
  )JS");
  ASSERT_TRUE(waitFor("before"));
  // Past the 10 ms timer, which must not run once the script has exited.
  loop().advance(20ms);
  ASSERT_TRUE(idle());
  EXPECT_EQ(exits, std::vector<int>{3});
  EXPECT_EQ(host.exitStatus(), 3);
  // Neither "after" nor the timer's line may appear.
  EXPECT_EQ(output(), std::vector<std::string>{"before"});
}

// What the task hook saw, shared with the console sink so their order shows.
std::mutex gHookLock;
std::vector<std::string> gHookLog;

// Reads the calling thread's name; a call made anywhere but the JavaScript thread is logged with
// "@other", which the checks below reject.
void RecordTaskHook(bool begins) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::lock_guard g(gHookLock);
  gHookLog.push_back(std::string(begins ? "begin" : "end") + (name == std::string(kJavaScriptThreadName) ? "" : "@other"));
}

TEST_F(JSHostTest, TheTaskHookBracketsEveryTaskOnTheJavaScriptThread) {
  // The log is global, so earlier tests' entries must go.
  gHookLog.clear();
  JSHost::setTaskHook(RecordTaskHook);
  host.setConsoleSink([](JSHost::ConsoleLevel, const std::string& line) {
    std::lock_guard g(gHookLock);
    gHookLog.push_back(line);
  });
  host.start();
  host.evaluate("console.log('first')");
  host.evaluate("console.log('second')");
  ASSERT_TRUE(idle());
  // After unhooking, the next task must log its line with no begin or end around it.
  JSHost::setTaskHook(nullptr);
  host.evaluate("console.log('unhooked')");
  ASSERT_TRUE(idle());
  std::lock_guard g(gHookLock);
  // Only the last seven entries are compared; the ones before come from the start's own task.
  std::vector<std::string> tail(gHookLog.end() - std::min<size_t>(gHookLog.size(), 7), gHookLog.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"begin", "first", "end", "begin", "second", "end", "unhooked"}));
  // Every task, the start's own included, is one begin and one end, in turn, on that thread.
  for (size_t i = 0, open = 0; i < gHookLog.size(); ++i) {
    const std::string& entry = gHookLog[i];
    // The open count must go 0 to 1 on each begin and back to 0 on each end, so tasks never nest
    // or overlap.
    if (entry == "begin") EXPECT_EQ(open++, 0u) << i;
    else if (entry == "end") EXPECT_EQ(open--, 1u) << i;
    else EXPECT_TRUE(entry == "first" || entry == "second" || entry == "unhooked") << entry;
  }
}

TEST_F(JSHostTest, UncaughtErrorsAreReportedWithTheirSource) {
  host.start();
  // The sourceURL given here must appear in the report of the uncaught error.
  host.evaluate("function f() { throw new Error('boom'); }\nf();", "boom.js");
  host.evaluate("console.log('still running')");
  ASSERT_TRUE(waitFor("still running"));
  auto all = output();
  ASSERT_FALSE(all.empty());
  // rfind at position 0 tests a prefix: the report must begin with the error.
  EXPECT_EQ(all[0].rfind("E Uncaught Error: boom", 0), 0u) << all[0];
  EXPECT_NE(all[0].find("boom.js"), std::string::npos) << all[0];
}

TEST_F(JSHostTest, ReloadRunsTheBundleAgainWithNewModuleInstances) {
  std::string path = ::testing::TempDir() + "/reload.jsbundle";
  {
    std::ofstream out(path);
    out << R"JS(
      const D = NativeModules.VeltoDemo;
      console.log('run', D.instance);
      D.addListener('onTick', body => console.log('tick', D.instance, body.n));
      D.twice(1).then(v => console.log('settled', D.instance));
    )JS";
  }
  // Each run of the bundle is announced before any of it executes.
  std::atomic<int> announced{0};
  std::atomic<bool> announcedAfterOutput{false};
  // The observer checks whether a run's first line was already printed when the announcement came,
  // which would mean it came late.
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "RCTJavaScriptWillStartExecutingNotification", nullptr, [&](const foundation::Notification&) {
        // The first announcement must come before "run 1", the second before "run 2".
        if (has(announced == 0 ? "run 1" : "run 2")) announcedAfterOutput = true;
        ++announced;
      });
  host.start(path);
  ASSERT_TRUE(waitFor("settled 1"));
  EXPECT_EQ(announced, 1);
  host.reload();
  ASSERT_TRUE(waitFor("settled 2"));
  EXPECT_EQ(announced, 2);
  EXPECT_FALSE(announcedAfterOutput);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  // One module instance per load of the UI runtime: the start and the reload.
  EXPECT_EQ(instances, 2);
  host.evaluate("NativeModules.VeltoDemo.tick(1)");
  ASSERT_TRUE(waitFor("tick 2 1"));
  // The first run's listener would print "tick 1 1"; it went with its context.
  EXPECT_FALSE(has("tick 1 1"));
  // The first run's listener died with its context; the second run's start began observing again.
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), "start onTick"), 2);
}

// Globals because FatalHandler is a plain function pointer, so the handler is a captureless
// lambda.
std::atomic<int> gFatalCalls{0};
char gFatalReason[256];

TEST_F(JSHostTest, AMissingBundleIsReportedAndRunsNothing) {
  JSHost::setFatalHandler([](const char* reason) {
    // Copies the reason into a fixed buffer, cut off at its size.
    std::snprintf(gFatalReason, sizeof gFatalReason, "%s", reason);
    ++gFatalCalls;
  });
  host.start(::testing::TempDir() + "/no-such.jsbundle");
  host.evaluate("console.log('evaluated')");
  ASSERT_TRUE(waitFor("evaluated"));
  auto all = output();
  // Exactly two lines: the report of the unreadable bundle and the evaluated script's output.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rfind("E [jshost] can't read the bundle ", 0), 0u) << all[0];
  EXPECT_EQ(gFatalCalls.load(), 1) << "a UI that can't run is a fatal error";
  EXPECT_EQ(std::string(gFatalReason).rfind("can't read the bundle ", 0), 0u) << gFatalReason;
  // Process-wide, so it is cleared for later tests.
  JSHost::setFatalHandler(nullptr);
}

TEST_F(JSHostTest, ARootViewRunsItsEntryWhoseScriptBuildsTheTreeAndHearsItsViews) {
  std::string path = ::testing::TempDir() + "/views.jsbundle";
  {
    std::ofstream out(path);
    out << R"JS(
      let runs = 0;
      AppRegistry.registerRunnable('main', ({ rootTag, initialProps }) => {
        runs++;
        console.log('run ' + runs + ' ' + initialProps.windowId + ' ' + AppRegistry.getAppKeys());
        UIManager.createView(2, 'RCTView', rootTag, { style: [{ left: 10, width: 100 }, { top: 5 }], nativeID: 'box' });
        UIManager.createView(3, 'VeltoDemo', rootTag, {
          size: 7,
          onPoke: (e) => console.log('poked ' + e.target + ' ' + e.nativeEvent.size),
        });
        UIManager.setChildren(rootTag, [2]);
        UIManager.setChildren(2, [3]);
        UIManager.measure(3, (x, y, w, h, pageX, pageY) => {
          console.log('measured ' + [x, y, w, h, pageX, pageY].join(' '));
          UIManager.updateView(3, 'VeltoDemo', { size: 9 });
          UIManager.dispatchViewManagerCommand(3, 'poke', []).then((v) => console.log('poke answered ' + v));
          UIManager.dispatchViewManagerCommand(2, 'poke', []).catch((e) => console.log('plain view: ' + e.code));
        });
      });
      console.log('has views: ' + UIManager.hasViewManagerConfig('VeltoDemo') + ' ' +
                  UIManager.hasViewManagerConfig('VeltoNone'));
    )JS";
  }
  // A root made before the bundle runs starts once the bundle has run, and only once.
  auto root = modules::RootView::make("main", {{"windowId", "w7"}}, appkit::NSRect::make(0, 0, 300, 200));
  // Registered before start(), so the root exists when the bundle has run.
  int64_t rootTag = runtime.uiManager().registerRootView(root);
  host.start(path);
  // The root is started both by the bundle's run and by this call, yet the entry may run only
  // once.
  host.runApplication("main", rootTag, root->appProperties());
  ASSERT_TRUE(waitFor("poke answered 9"));
  EXPECT_TRUE(has("has views: true false"));
  EXPECT_TRUE(has("run 1 w7 main"));
  EXPECT_FALSE(has("run 2 w7 main"));
  // x and y are relative to the box; pageX 10 and pageY 5 are the box's left and top; 195 equals
  // the root's 200 height less the box's top of 5.
  EXPECT_TRUE(has("measured 0 0 100 195 10 5"));
  ASSERT_TRUE(waitFor("poked 3 9"));
  // Tag 2 is a plain RCTView, which has no "poke", so the command rejects.
  EXPECT_TRUE(has("plain view: ERR_VIEW_NOT_FOUND"));
  auto box = std::dynamic_pointer_cast<modules::ReactView>(runtime.uiManager().viewForReactTag(2));
  ASSERT_TRUE(box);
  // setChildren(rootTag, [2]) put the box into the root's content view, not the root itself.
  EXPECT_EQ(box->superview(), root->contentView());
  EXPECT_EQ(box->nativeID(), "box");
  EXPECT_EQ(runtime.uiManager().viewForReactTag(3)->superview(), box);

  // Work a module hands to the JavaScript thread runs there.
  host.evaluate(R"JS(
    NativeModules.VeltoDemo.addListener('onTick', (b) => console.log('ran on ' + b.n));
    NativeModules.VeltoDemo.viaJavaScriptThread();
  )JS");
  ASSERT_TRUE(waitFor("ran on js"));
}

TEST_F(JSHostTest, AReloadIsAnnouncedUnmountsTheOldTreeAndRunsEveryRootAgain) {
  std::string path = ::testing::TempDir() + "/reload-views.jsbundle";
  {
    std::ofstream out(path);
    out << R"JS(
      AppRegistry.registerRunnable('main', ({ rootTag }) => {
        const tag = 2 + NativeModules.VeltoDemo.instance;
        UIManager.createView(tag, 'RCTView', rootTag, {});
        UIManager.setChildren(rootTag, [tag]);
        UIManager.measure(tag, () => console.log('mounted ' + tag));
      });
    )JS";
  }
  auto root = modules::RootView::make("main", {}, appkit::NSRect::make(0, 0, 100, 100));
  runtime.uiManager().registerRootView(root);
  int appeared = 0;
  std::vector<size_t> childrenWhenAnnounced;
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Records how many subviews the root shows at the announcement; 1 means the old tree was still
  // mounted.
  auto reloadToken = center.addObserver(JSHost::kWillReloadNotification, nullptr, [&](const foundation::Notification&) {
    childrenWhenAnnounced.push_back(root->contentView()->subviews().size());
  });
  // Only this root's appearance is counted, once for each run of the entry.
  auto appearToken = center.addObserver(modules::UIManager::kContentDidAppearNotification,
                                        static_cast<const appkit::NSView*>(root.get()),
                                        [&](const foundation::Notification&) { ++appeared; });
  host.start(path);
  ASSERT_TRUE(waitFor("mounted 3"));
  host.reload();
  ASSERT_TRUE(waitFor("mounted 4"));
  center.removeObserver(reloadToken);
  center.removeObserver(appearToken);
  EXPECT_EQ(childrenWhenAnnounced, std::vector<size_t>{1});  // announced while the old UI still showed
  // The old tree's view is gone after the reload.
  EXPECT_FALSE(runtime.uiManager().viewForReactTag(3));
  EXPECT_EQ(runtime.uiManager().childrenOf(root->reactTag()), std::vector<int64_t>{4});
  EXPECT_EQ(appeared, 2);
}

// The runner program, started with UI_BUNDLE as the browser program's end-to-end tests are.
struct ProgramRun {
  // Stays -1 unless the runner exited normally.
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

ProgramRun runBundle(const std::string& bundle) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error go into the pipes' write ends.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child does not keep the read ends open.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Any inherited UI_BUNDLE is dropped so the one added below is the only one.
    if (std::string(*e).rfind("UI_BUNDLE=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("UI_BUNDLE=" + bundle);
  std::vector<char*> envp;
  // env owns the strings and must outlive posix_spawn; data() gives the non-const pointers envp
  // needs.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = JSHOST_RUNNER;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so drain reaches end of file when the runner exits.
  close(out[1]);
  close(err[1]);
  // The script bounds its own run; a hung runner would fail the test by its time-out.
  ProgramRun run;
  run.err = drain(err[0]);
  run.out = drain(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Abnormal ends, such as a signal, map to -1 so they never match an expected status.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(JSHostProgramTest, RunsTheBundleNamedByUIBundleUntilItExits) {
  ProgramRun run = runBundle(std::string(JSHOST_SCRIPTS) + "/e2e.js");
  // The script sets this status through __platform.exit, and its output must match exactly, line
  // for line.
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.out,
            "echo hello linux\n"
            "event later\n"
            "resolved later\n"
            "rejected ERR_ASKED failed on request\n");
  EXPECT_EQ(run.err, "to standard error\n");
}

}  // namespace
}  // namespace jshost
