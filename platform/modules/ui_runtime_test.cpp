/*
 * Exercises UIRuntime through small modules: argument conversion and errors of synchronous calls,
 * queues and settlement of asynchronous calls, the default queue shared by modules, listener
 * counting, the order of a reload, module views and props, and a ModulesProvider with app delegate
 * subscribers. Modules append what they did to journal and count function bodies in bodiesRun,
 * both reset in SetUp. Outcome captures a promise's settlement, and settle runs the virtual-time
 * loop until it arrives.
 */
#include "platform/modules/ui_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/app_delegate.h"
#include "platform/modules/framework_modules.h"
#include "platform/modules/module.h"
#include "platform/modules/view.h"

namespace modules {
namespace {

using velto::Value;
using namespace std::chrono_literals;

// What the modules of these tests did, in order.
std::vector<std::string> journal;
// Atomic because asynchronous bodies run on worker queues as well as the main one.
std::atomic<int> bodiesRun{0};

// A record argument: fields maps object keys to members, and frame is optional, so an object
// without "frame" converts with frame empty.
struct Window {
  std::optional<Rect> frame;
  bool focus = false;
  static void fields(RecordFields<Window>& f) {
    f("frame", &Window::frame);
    f("focus", &Window::focus);
  }
};

// made counts instances across a test and each takes the next number as id, so the journal shows
// which instance's hooks ran, e.g. "create 2" after one reload.
class TestModule : public Module {
 public:
  static inline int made = 0;
  TestModule() : serial_(dispatch::Queue::serial("test.module")) { id_ = ++made; }

  ModuleDefinition definition() override {
    ModuleDefinition d;
    // The module name "VeltoTest" differs from the class name "TestModule"; runtime lookups use
    // the module name.
    d.name("VeltoTest").constant("apiVersion", 3).events({"onPing", "onOther"});
    d.onCreate([this] { journal.push_back("create " + std::to_string(id_)); });
    d.onDestroy([this] { journal.push_back("destroy " + std::to_string(id_)); });
    // Start observing is hooked for onPing only, stop for any event, so the journal shows which
    // stop ran.
    d.onStartObserving("onPing", [] { journal.push_back("start onPing"); });
    d.onStopObserving([](const std::string& event) { journal.push_back("stop " + event); });
    d.function("add", [](int64_t a, int64_t b) {
      ++bodiesRun;
      return a + b;
    });
    // An empty object gives "w1"; a frame array of four numbers and focus true give "w1 focused
    // framed"; a three-element frame fails to convert.
    d.function("open", [](std::string id, Window w) {
      return id + (w.focus ? " focused" : "") + (w.frame ? " framed" : "");
    });
    d.function("fail", [] { throw Exception("ERR_TEST", "it failed"); });
    d.asyncFunction("onMain", dispatch::Queue::main(), [](std::optional<std::string> s) {
      ++bodiesRun;
      return s.value_or("absent") + (dispatch::isMainThread() ? " on main" : " elsewhere");
    });
    // Resolves true only when run on this instance's own serial queue.
    d.asyncFunction("onSerial", serial_, [this] { return serial_.isCurrent(); });
    // Takes the promise as its last parameter and settles it itself: 21 resolves 42, a negative
    // number rejects with ERR_NEGATIVE.
    d.asyncFunction("later", [](int64_t n, Promise p) {
      if (n < 0) return (void)p.reject("ERR_NEGATIVE", "n is negative");
      p.resolve(n * 2);
    });
    // A std::runtime_error from the body reaches the promise as a kUnexpected rejection whose
    // message is "broken".
    d.asyncFunction("throws", dispatch::Queue::main(), [] { throw std::runtime_error("broken"); });
    d.taskFunction("task", [](std::string s) { return s + "!"; });
    return d;
  }

 private:
  int id_;
  dispatch::Queue serial_;
};

// Records what a settled promise said.
struct Outcome {
  // Settlement arrives on whichever thread runs the function, so reads and writes go through lock.
  std::mutex lock;
  std::optional<Promise::Settlement> settlement;
  Promise promise() {
    return Promise([this](Promise::Settlement s) {
      {
        std::lock_guard g(lock);
        settlement = std::move(s);
      }
      foundation::RunLoop::main().wake();  // settled on a worker: let runUntil look again
    });
  }
  bool settled() {
    std::lock_guard g(lock);
    return settlement.has_value();
  }
};

// Each test gets a fresh runtime holding only TestModule; settle runs the loop until the outcome
// settles or 5000 ms of loop time pass, returning false on timeout.
class UIRuntimeTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    journal.clear();
    bodiesRun = 0;
    TestModule::made = 0;
  }
  bool settle(Outcome& o) { return loop().runUntil([&] { return o.settled(); }, 5000ms); }

  UIRuntime runtime{{ModuleClass::of<TestModule>("TestModule")}};
};

// 3.0 converts to the integer 3, giving 5; then a string, a missing second argument and a third
// argument each fail before the body, which bodiesRun staying at 1 shows.
TEST_F(UIRuntimeTest, SynchronousFunctionsConvertArgumentsBeforeTheyRun) {
  runtime.start();
  EXPECT_EQ(runtime.callSync("VeltoTest", "add", {2, 3.0}), Value(5));
  EXPECT_EQ(bodiesRun, 1);

  struct Bad {
    Value::Array args;
    std::string message;
  };
  const Bad bad[] = {
      {{2, "3"}, "VeltoTest.add: argument 2 isn't an integer (it's a string)"},
      {{2}, "VeltoTest.add: argument 2 is missing"},
      {{1, 2, 3}, "VeltoTest.add takes 2 arguments, not 3"},
  };
  for (const auto& b : bad) {
    try {
      runtime.callSync("VeltoTest", "add", b.args);
      ADD_FAILURE() << "no throw for " << b.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), kInvalidArgument);
      EXPECT_EQ(e.message(), b.message);
    }
  }
  EXPECT_EQ(bodiesRun, 1);

  // The empty object carries neither focus nor frame, so nothing is appended to "w1".
  EXPECT_EQ(runtime.callSync("VeltoTest", "open", {"w1", Value::object()}), Value("w1"));
  EXPECT_EQ(runtime.callSync("VeltoTest", "open", {"w1", Value::object({{"frame", Value::array({0, 0, 5, 5})},
                                                                        {"focus", true}})}),
            Value("w1 focused framed"));
  EXPECT_THROW(runtime.callSync("VeltoTest", "open", {"w1", Value::object({{"frame", Value::array({0, 0, 5})}})}),
               Exception);
  try {
    runtime.callSync("VeltoTest", "fail", {});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), "ERR_TEST");
  }
  // onMain is asynchronous, so callSync refuses it; an unknown module fails the same way.
  EXPECT_THROW(runtime.callSync("VeltoTest", "onMain", {}), Exception);  // not synchronous
  EXPECT_THROW(runtime.callSync("VeltoNone", "add", {}), Exception);
}

// onMain waits for the main queue, so it is unsettled until the loop runs; null for its optional
// string gives "absent on main".
TEST_F(UIRuntimeTest, AsynchronousFunctionsRunOnTheirQueuesAndSettleTheirPromise) {
  runtime.start();
  Outcome main;
  runtime.callAsync("VeltoTest", "onMain", {nullptr}, main.promise());
  EXPECT_FALSE(main.settled());  // waits for the main queue
  ASSERT_TRUE(settle(main));
  EXPECT_EQ(main.settlement->value, Value("absent on main"));

  Outcome serial, later, rejected, thrown, task;
  runtime.callAsync("VeltoTest", "onSerial", {}, serial.promise());
  runtime.callAsync("VeltoTest", "later", {21}, later.promise());
  runtime.callAsync("VeltoTest", "later", {-1}, rejected.promise());
  runtime.callAsync("VeltoTest", "throws", {}, thrown.promise());
  runtime.callAsync("VeltoTest", "task", {"done"}, task.promise());
  for (Outcome* o : {&serial, &later, &rejected, &thrown, &task}) ASSERT_TRUE(settle(*o));
  EXPECT_EQ(serial.settlement->value, Value(true));
  EXPECT_EQ(later.settlement->value, Value(42));
  EXPECT_FALSE(rejected.settlement->resolved);
  EXPECT_EQ(rejected.settlement->code, "ERR_NEGATIVE");
  EXPECT_EQ(rejected.settlement->message, "n is negative");
  EXPECT_EQ(thrown.settlement->code, kUnexpected);
  EXPECT_EQ(thrown.settlement->message, "broken");
  EXPECT_EQ(task.settlement->value, Value("done!"));
}

// 42 for an optional string fails inside prepare, so the promise settles during callAsync itself;
// running the loop afterwards still runs no body.
TEST_F(UIRuntimeTest, AnArgumentThatDoesNotConvertRejectsAtOnceWithoutRunningTheFunction) {
  runtime.start();
  Outcome o;
  runtime.callAsync("VeltoTest", "onMain", {42}, o.promise());
  ASSERT_TRUE(o.settled());  // before any queue ran
  EXPECT_EQ(o.settlement->code, kInvalidArgument);
  EXPECT_EQ(o.settlement->message, "VeltoTest.onMain: argument 1 isn't a string (it's a number)");
  loop().runUntilIdle();
  EXPECT_EQ(bodiesRun, 0);

  Outcome unknown;
  // An unknown function also rejects during the call, so its settlement is read without running
  // the loop.
  runtime.callAsync("VeltoTest", "nope", {}, unknown.promise());
  EXPECT_EQ(unknown.settlement->code, kUnknownFunction);
}

// Two modules whose asynchronous functions name no queue: their calls run one after another.
std::atomic<bool> inside{false};
std::atomic<int> overlaps{0};
std::mutex orderLock;
std::vector<int> order;

// N only varies the module name, giving VeltoDefault1 and VeltoDefault2 with identical work.
template <int N>
class DefaultQueueModule : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name("VeltoDefault" + std::to_string(N));
    d.asyncFunction("work", [](int i) {
      if (inside.exchange(true)) ++overlaps;
      volatile int spin = 0;
      for (int k = 0; k < 20000; ++k) spin = spin + k;
      {
        std::lock_guard g(orderLock);
        order.push_back(i);
      }
      inside = false;
    });
    return d;
  }
};

// Odd i go to VeltoDefault1, even i to VeltoDefault2. Completion in exact order 0 to 39 with no
// overlap shows the calls of both modules run one at a time on one queue.
TEST_F(UIRuntimeTest, FunctionsWithoutAQueueShareOneSerialQueueAcrossModules) {
  UIRuntime two({ModuleClass::of<DefaultQueueModule<1>>("A"), ModuleClass::of<DefaultQueueModule<2>>("B")});
  two.start();
  order.clear();
  overlaps = 0;
  std::vector<std::unique_ptr<Outcome>> outcomes;
  for (int i = 0; i < 40; ++i) {
    outcomes.push_back(std::make_unique<Outcome>());
    two.callAsync(i % 2 ? "VeltoDefault1" : "VeltoDefault2", "work", {i}, outcomes.back()->promise());
  }
  for (auto& o : outcomes) ASSERT_TRUE(settle(*o));
  EXPECT_EQ(overlaps, 0);
  std::vector<int> expected;
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// Formats each event as module, event and the body's "n", so "VeltoTest onPing 2" records the
// second ping.
struct EventLog {
  std::mutex lock;
  std::vector<std::string> events;
  void attach(UIRuntime& r) {
    r.setEventSink([this](const std::string& m, const std::string& e, const Value& body) {
      std::lock_guard g(lock);
      events.push_back(m + " " + e + " " + (body.isObject() && body.find("n") ? std::to_string(body["n"].asInt()) : ""));
    });
  }
};

// Trace: n 1 has no listener and is dropped; two adds start observing once; n 2 arrives and
// undeclared n 3 does not; one remove leaves a count of 1, so n 4 arrives; the second remove stops
// observing and drops n 5; the third remove finds 0 and logs no second stop.
TEST_F(UIRuntimeTest, EventsReachTheUIOnlyWhileSomeoneListens) {
  EventLog log;
  log.attach(runtime);
  runtime.start();
  auto module = runtime.module("VeltoTest");
  ASSERT_TRUE(module);

  module->sendEvent("onPing", Value::object({{"n", 1}}));  // no listener: dropped
  runtime.addListener("VeltoTest", "onPing");
  runtime.addListener("VeltoTest", "onPing");
  module->sendEvent("onPing", Value::object({{"n", 2}}));
  module->sendEvent("onUndeclared", Value::object({{"n", 3}}));
  runtime.removeListeners("VeltoTest", "onPing");
  module->sendEvent("onPing", Value::object({{"n", 4}}));
  runtime.removeListeners("VeltoTest", "onPing");
  module->sendEvent("onPing", Value::object({{"n", 5}}));
  runtime.removeListeners("VeltoTest", "onPing");  // none left: nothing more

  EXPECT_EQ(log.events, (std::vector<std::string>{"VeltoTest onPing 2", "VeltoTest onPing 4"}));
  EXPECT_EQ(journal, (std::vector<std::string>{"create 1", "start onPing", "stop onPing"}));
}

// The journal order "create 2" then "destroy 1" shows new create hooks run before old destroy
// hooks; listener counts stay with the old instance, so the new one must be listened to before n 3
// arrives, while n 1 and n 2 are dropped.
TEST_F(UIRuntimeTest, AReloadMakesNewInstancesBeforeTheOldOnesAreDestroyed) {
  EventLog log;
  log.attach(runtime);
  runtime.start();
  std::weak_ptr<Module> first = runtime.module("VeltoTest");
  runtime.addListener("VeltoTest", "onPing");
  EXPECT_EQ(runtime.generation(), 1u);

  runtime.reload();
  EXPECT_EQ(runtime.generation(), 2u);
  EXPECT_EQ(TestModule::made, 2);
  EXPECT_EQ(journal, (std::vector<std::string>{"create 1", "start onPing", "create 2", "destroy 1"}));
  auto second = runtime.module("VeltoTest");
  EXPECT_NE(second, first.lock());

  // The old instance has lost its app context; the new one has no listeners yet.
  if (auto old = first.lock()) {
    EXPECT_EQ(old->appContext(), nullptr);
    old->sendEvent("onPing", Value::object({{"n", 1}}));
  }
  second->sendEvent("onPing", Value::object({{"n", 2}}));
  runtime.addListener("VeltoTest", "onPing");
  second->sendEvent("onPing", Value::object({{"n", 3}}));
  EXPECT_EQ(log.events, (std::vector<std::string>{"VeltoTest onPing 3"}));

  runtime.stop();
  EXPECT_EQ(journal.back(), "destroy 2");
  EXPECT_FALSE(runtime.isRunning());
}

// Props set text and opacity, updates counts didUpdateProps hooks, and onTap sends the declared
// "onTap" event for this view.
class Label : public View {
 public:
  explicit Label(std::shared_ptr<AppContext> context) : View(std::move(context)) {}
  std::string text;
  double opacity = 1;
  int updates = 0;
  EventDispatcher onTap{this, "onTap"};
};

class LabelModule : public Module {
 public:
  ModuleDefinition definition() override {
    ModuleDefinition d;
    d.name("VeltoLabel");
    // Looks the tag up through the current run's context, so it resolves true only while the Label
    // is mounted.
    d.asyncFunction("raise", dispatch::Queue::main(), [this](int64_t tag) {
      auto context = appContext();
      return context && context->findView<Label>(tag) != nullptr;
    });
    d.view<Label>([](ViewBuilder<Label>& v) {
      v.events({"onTap"});
      v.prop("text", [](Label& l, std::optional<std::string> t) { l.text = t.value_or(""); });
      v.prop("opacity", [](Label& l, double o) { l.opacity = o; });
      // Sends onTap with how and then an undeclared event, which never reaches the view event
      // sink; resolves with the current text.
      v.asyncFunction("tap", [](Label& l, std::string how) {
        l.onTap(Value::object({{"how", how}}));
        l.dispatchEvent("onUndeclared");
        return l.text;
      });
      v.onViewDidUpdateProps([](Label& l) { ++l.updates; });
    });
    return d;
  }
};

// Tag 7 mounts once; a second mount of 7 and a module without a view both fail. The first update
// sets text "hi", skips "very" and the unknown key, and counts one update; null text then becomes
// "" and 0.5 applies.
TEST_F(UIRuntimeTest, ViewsTakePropsRunFunctionsAndSendTheirEvents) {
  UIRuntime r({ModuleClass::of<LabelModule>("LabelModule"), ModuleClass::of<TestModule>("TestModule")});
  std::vector<std::string> viewEvents;
  r.setViewEventSink([&](int64_t tag, const std::string& event, const Value& body) {
    viewEvents.push_back(std::to_string(tag) + " " + event + " " + body["how"].asString());
  });
  r.start();
  EXPECT_TRUE(r.createView("VeltoLabel", 7));
  EXPECT_FALSE(r.createView("VeltoLabel", 7));  // tag in use
  EXPECT_FALSE(r.createView("VeltoTest", 8));   // no view
  auto label = std::dynamic_pointer_cast<Label>(r.view(7));
  ASSERT_TRUE(label);

  r.updateProps(7, {{"text", "hi"}, {"opacity", "very"}, {"unknown", 1}});
  EXPECT_EQ(label->text, "hi");
  EXPECT_EQ(label->opacity, 1);  // didn't convert: kept
  EXPECT_EQ(label->updates, 1);
  r.updateProps(7, {{"text", nullptr}, {"opacity", 0.5}});
  EXPECT_EQ(label->text, "");
  EXPECT_EQ(label->opacity, 0.5);

  Outcome tapped, found;
  r.callViewFunction(7, "tap", {"twice"}, tapped.promise());
  r.callAsync("VeltoLabel", "raise", {7}, found.promise());
  ASSERT_TRUE(settle(tapped));
  ASSERT_TRUE(settle(found));
  // text was cleared by the null prop, so tap resolves "".
  EXPECT_EQ(tapped.settlement->value, Value(""));
  EXPECT_EQ(found.settlement->value, Value(true));
  EXPECT_EQ(viewEvents, (std::vector<std::string>{"7 onTap twice"}));

  // A call queued before the view goes finds it gone.
  Outcome late, missing;
  r.callViewFunction(7, "tap", {"once"}, late.promise());
  r.destroyView(7);
  label.reset();
  // The view is already gone here, so this call rejects at its lookup, while the earlier late
  // call, queued before destroyView, finds it gone when it runs.
  r.callViewFunction(7, "tap", {"once"}, missing.promise());
  ASSERT_TRUE(settle(late));
  EXPECT_EQ(late.settlement->code, kViewNotFound);
  EXPECT_EQ(missing.settlement->code, kViewNotFound);
}

// Records launch in the journal and accepts only user activity of type "mine".
class Subscriber : public AppDelegateSubscriber {
 public:
  void applicationDidFinishLaunching() override { journal.push_back("launched"); }
  bool applicationWillContinueUserActivity(const std::string& type) override { return type == "mine"; }
};

// Puts TestModule before the framework's module list and reports empty entitlements from "{}".
class Provider : public ModulesProvider {
 public:
  std::vector<ModuleClass> getModuleClasses() const override {
    auto list = frameworkModuleClasses();
    list.insert(list.begin(), ModuleClass::of<TestModule>("TestModule"));
    return list;
  }
  std::vector<AppDelegateSubscriberClass> getAppDelegateSubscribers() const override {
    return {AppDelegateSubscriberClass::of<Subscriber>("Subscriber"), fileSystemBackgroundSessionHandler()};
  }
  AppCodeSignEntitlements getAppCodeSignEntitlements() const override {
    return AppCodeSignEntitlements::fromJSON("{}");
  }
};

// infos[0] is VeltoTest because the provider lists it first; a name set as large as the list shows
// no duplicate names, and the framework views are present. The delegate gets both subscribers and
// asks only the one that accepts "mine".
TEST_F(UIRuntimeTest, TheProviderNamesTheModulesAndTheDelegateSubscribers) {
  Provider provider;
  UIRuntime r(provider);
  r.start();
  auto infos = r.modules();
  ASSERT_EQ(infos.size(), 14u);
  EXPECT_EQ(infos[0].name, "VeltoTest");
  EXPECT_EQ(infos[0].constants, Value::Object({{"apiVersion", 3}}));
  std::set<std::string> names;
  for (const auto& info : infos) names.insert(info.name);
  EXPECT_EQ(names.size(), infos.size());
  EXPECT_TRUE(names.count("RCTSinglelineTextInputView")) << "every runtime brings the framework's single-line input";
  EXPECT_TRUE(names.count("RCTMultilineTextInputView")) << "and its multi-line input";
  for (const char* framework : {"RCTText", "RCTVirtualText", "RCTImageView"})
    EXPECT_TRUE(names.count(framework)) << "every runtime brings the framework's " << framework;
  EXPECT_TRUE(provider.getAppCodeSignEntitlements().values.empty());

  AppDelegate delegate(provider);
  ASSERT_EQ(delegate.subscribers().size(), 2u);
  delegate.subscribersDidFinishLaunching();
  EXPECT_EQ(journal.back(), "launched");
  EXPECT_TRUE(delegate.subscribersWillContinueUserActivity("mine"));
  EXPECT_FALSE(delegate.subscribersWillContinueUserActivity("theirs"));
}

}  // namespace
}  // namespace modules
