/*
 * Tests how channels are held and released in the shell event table. A test module, Holder,
 * attaches its channels as the real modules do. Each test drives a UI runtime and drains the main
 * loop, because attach and detach only take effect once their queued blocks run. The tests check
 * that send and isAttached agree, that the newest instance holds a channel, that stale sinks stay
 * listed, and that an ended lifetime blocks an attach.
 */
#include "shell/shell_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "platform/modules/module.h"
#include "platform/modules/ui_runtime.h"
#include "shell/module_lifetime.h"
#include "shell/shell_test_support.h"

namespace {

using Channel = ShellEvents::Channel;
using shell::testing::EventRecord;

// Holds "onCommand" from its creation, as the menus module does, and "onScriptCommand" once the
// UI listens to it. `detachOnDestroy` false plays an instance that goes without detaching.
class Holder : public modules::Module {
 public:
  // Static, so it is shared by every instance and every test; SetUp puts it back to true.
  static inline bool detachOnDestroy = true;
  std::shared_ptr<ModuleLifetime> lifetime = ModuleLifetime::make();

  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoHolder").events({"onCommand", "onScriptCommand"});
    // The lifetime's teardown retires this instance's sinks. The attach only queues work, so the
    // sink appears once the main loop runs.
    d.onCreate([this] {
      lifetime->begin(*this, [this] { ShellEvents::retire(this); });
      ShellEvents::attach(Channel::command, shared_from_this(), lifetime);
    });
    // The lifetime is ended before the detach is queued, so an attach still waiting behind it
    // finds the lifetime dead and installs nothing.
    d.onDestroy([this] {
      if (!detachOnDestroy) return;
      lifetime->end();
      ShellEvents::detach(this, nullptr);
    });
    // The script channel is attached only when the UI first listens to its event, not at creation.
    d.onStartObserving("onScriptCommand",
                       [this] { ShellEvents::attach(Channel::scriptCommand, shared_from_this(), lifetime); });
    return d;
  }
};

velto::Value::Object command(const char* name) {
  velto::Value::Object payload;
  payload.set("command", velto::Value(name));
  return payload;
}

class ShellEventsTest : public shell::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Holder::detachOnDestroy = true;
  }
  modules::UIRuntime runtime{{modules::ModuleClass::of<Holder>("Holder")}};
  EventRecord record;
};

TEST_F(ShellEventsTest, ChannelsAreTheirEventNamesInOrder) {
  const char* names[] = {"onCommand",     "onOpenURLs",           "onWindowEvent",
                         "onAppEvent",    "onNotificationResponse", "onScriptCommand"};
  // Casting 0 to 5 to Channel relies on the enum listing the channels in the same order as the
  // names.
  for (int i = 0; i < 6; ++i) {
    auto channel = static_cast<Channel>(i);
    EXPECT_STREQ(ShellEvents::eventName(channel), names[i]);
    EXPECT_EQ(ShellEvents::channelNamed(names[i]), channel);
  }
  // Names are matched exactly, so a difference in case alone gives no channel.
  EXPECT_EQ(ShellEvents::channelNamed("onOpenUrls"), std::nullopt);
  EXPECT_EQ(ShellEvents::channelNamed(""), std::nullopt);
}

TEST_F(ShellEventsTest, ASendBeforeAnyAttachIsLostAndAnswersFalse) {
  record.attach(runtime);
  EXPECT_FALSE(ShellEvents::send(Channel::command, command("early")));
  EXPECT_FALSE(ShellEvents::isAttached(Channel::command));
  runtime.start();
  // Draining the loop lets the attach queued by the create hook install the sink.
  loop().runUntilIdle();
  // Held from creation, but the framework would drop an event the UI doesn't listen to.
  EXPECT_TRUE(shell::testing::listsChannel(Channel::command));
  // The sink is listed, but with no listener liveHolder refuses it, so it is not attached.
  EXPECT_FALSE(ShellEvents::isAttached(Channel::command));
  EXPECT_FALSE(ShellEvents::send(Channel::command, command("unheard")));
  runtime.addListener("VeltoHolder", "onCommand");
  EXPECT_TRUE(ShellEvents::isAttached(Channel::command));
  EXPECT_TRUE(ShellEvents::send(Channel::command, command("late")));
  auto heard = record.named("onCommand");
  ASSERT_EQ(heard.size(), 1u) << "the early send is gone, not kept";
  EXPECT_EQ(heard[0].body["command"].asString(), "late");
}

TEST_F(ShellEventsTest, TheLaterAttachHoldsAndAnEarlierInstancesDetachLeavesIt) {
  record.attach(runtime);
  runtime.start();
  loop().runUntilIdle();
  auto first = runtime.module("VeltoHolder");
  // After reload the table's owner is the second instance, so the first instance's queued detach
  // finds nothing of its own to remove.
  runtime.reload();  // the new instance attaches; the old one is destroyed and detaches
  runtime.addListener("VeltoHolder", "onCommand");
  loop().runUntilIdle();
  EXPECT_TRUE(ShellEvents::send(Channel::command, command("after reload")));
  auto heard = record.named("onCommand");
  ASSERT_EQ(heard.size(), 1u);
  // Generation 2 is the instance made by the reload, which shows the new instance received the
  // event.
  EXPECT_EQ(heard[0].generation, 2u);

  // The old instance detaching again removes nothing; the holder's detach removes its channels.
  std::optional<std::set<Channel>> oldRemoved, newRemoved;
  // Sinks are matched by owner pointer, and none now points at the old instance, so its set comes
  // back empty.
  ShellEvents::detach(first.get(), [&](std::set<Channel> removed) { oldRemoved = removed; });
  loop().runUntilIdle();
  ASSERT_TRUE(oldRemoved);
  EXPECT_TRUE(oldRemoved->empty());
  EXPECT_TRUE(ShellEvents::isAttached(Channel::command));
  runtime.addListener("VeltoHolder", "onScriptCommand");
  loop().runUntilIdle();
  // By now the new instance holds both command and the script channel, which was attached by the
  // listener added just before.
  ShellEvents::detach(runtime.module("VeltoHolder").get(), [&](std::set<Channel> removed) { newRemoved = removed; });
  loop().runUntilIdle();
  EXPECT_EQ(newRemoved, (std::set<Channel>{Channel::command, Channel::scriptCommand}));
  EXPECT_FALSE(shell::testing::listsChannel(Channel::command));
}

// Each way a held channel turns stale: send and isAttached agree, and the stale sink stays listed
// until something replaces or removes it.
TEST_F(ShellEventsTest, AStaleChannelAnswersFalseAndStaysListed) {
  enum class Stale { lifetimeEnded, runtimeGone, moduleFreed };
  for (Stale how : {Stale::lifetimeEnded, Stale::runtimeGone, Stale::moduleFreed}) {
    SCOPED_TRACE(static_cast<int>(how));
    // Clears the sink table and lifetimes between the three cases.
    shell::testing::reset();
    Holder::detachOnDestroy = false;  // the instance goes without detaching or ending its lifetime
    auto made = std::make_unique<modules::UIRuntime>(std::vector{modules::ModuleClass::of<Holder>("Holder")});
    made->start();
    made->addListener("VeltoHolder", "onCommand");
    loop().runUntilIdle();
    ASSERT_TRUE(ShellEvents::isAttached(Channel::command));
    std::shared_ptr<modules::Module> kept = made->module("VeltoHolder");
    std::weak_ptr<modules::Module> weak = kept;
    // Each case makes one liveHolder check fail. An ended lifetime fails the alive check. A
    // dropped runtime keeps the module through kept but takes its app context. Dropping kept as
    // well lets the weak pointer expire.
    if (how == Stale::lifetimeEnded) std::static_pointer_cast<Holder>(kept)->lifetime->end();
    if (how != Stale::lifetimeEnded) made.reset();
    if (how == Stale::moduleFreed) kept.reset();
    if (how == Stale::moduleFreed) {
      EXPECT_TRUE(weak.expired());
    }
    EXPECT_FALSE(ShellEvents::isAttached(Channel::command));
    EXPECT_FALSE(ShellEvents::send(Channel::command, command("stale")));
    // A failing send never removes the sink; only a replacement, a detach or a retire does.
    EXPECT_TRUE(shell::testing::listsChannel(Channel::command));
    loop().runUntilIdle();
    // Restored so that later iterations and tests detach on destroy again.
    Holder::detachOnDestroy = true;
  }
}

TEST_F(ShellEventsTest, AnAttachAfterTheLifetimeEndedInstallsNothing) {
  runtime.start();
  auto holder = std::static_pointer_cast<Holder>(runtime.module("VeltoHolder"));
  // The queued attach sees the lifetime dead when it runs and returns before inserting.
  holder->lifetime->end();  // before the attach its create hook asked for reaches the main queue
  loop().runUntilIdle();
  EXPECT_FALSE(shell::testing::listsChannel(Channel::command));
  EXPECT_FALSE(ShellEvents::send(Channel::command, command("x")));
}

}  // namespace
