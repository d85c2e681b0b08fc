/*
 * Tests the Apple event layer against applications installed through its testing hooks. Before an
 * application is installed, sending, asking permission and checking installation all fail with
 * kProcessNotFound. Once it is installed and opened hidden, events reach it by bundle identifier
 * or by process number, and its permission answer is reported. Terminating it by its process
 * number stops it. A second test checks how descriptors convert between kinds of value.
 */
#include "platform/appleevents/apple_events.h"

#include <gtest/gtest.h>

namespace appleevents {
namespace {

TEST(AppleEventsTest, OnlyAScriptedRunningApplicationAnswers) {
  // Clears every installed application so no earlier test leaks into this one; the test resets
  // again at its end.
  testing::reset();
  AppleEvent event{code("core"), code("getd"), Target{"app.example", std::nullopt}, Descriptor::record({})};
  EXPECT_EQ(std::get<int>(send(event, std::chrono::seconds(1))), kProcessNotFound);
  EXPECT_EQ(determinePermissionToAutomateTarget(event.target, code("core"), code("getd"), false), kProcessNotFound);
  EXPECT_FALSE(isInstalled("app.example"));

  testing::Application app;
  app.bundleIdentifier = "app.example";
  // The answer echoes the target's bundle identifier, or "pid" when the event named a process, so
  // the reply shows which target the event carried.
  app.answer = [](const AppleEvent& e) -> SendResult {
    return Descriptor::record({{code("----"), Descriptor::list({Descriptor::text(e.target.bundleIdentifier.value_or("pid"))})}});
  };
  app.permission = kNotPermitted;
  app.launch = [] { return RunningApplication{42, std::chrono::system_clock::now()}; };
  testing::install(app);
  EXPECT_TRUE(isInstalled("app.example"));
  EXPECT_FALSE(running("app.example"));
  std::optional<RunningApplication> started;
  // The test expects the callback to have run by the time openHidden returns, since `started` is
  // asserted on the next line.
  openHidden("app.example", [&](std::optional<RunningApplication> a) { started = a; });
  ASSERT_TRUE(started);
  EXPECT_EQ(running("app.example")->processIdentifier, 42);
  auto reply = std::get<Descriptor>(send(event, std::chrono::seconds(1)));
  EXPECT_EQ(reply.field(code("----"))->items.at(0).stringValue(), "app.example");
  AppleEvent byProcess = event;
  byProcess.target = Target{std::nullopt, 42};
  EXPECT_TRUE(std::holds_alternative<Descriptor>(send(byProcess, std::chrono::seconds(1))));
  // With the application running, the answer is the permission it was given rather than
  // kProcessNotFound.
  EXPECT_EQ(determinePermissionToAutomateTarget(event.target, code("core"), code("getd"), true), kNotPermitted);

  // No installed application has process number 7, so nothing is stopped.
  EXPECT_FALSE(terminate(7));
  EXPECT_TRUE(terminate(42));
  EXPECT_FALSE(running("app.example"));
  // `terminated` records each process number the application was asked to stop.
  EXPECT_EQ(testing::installed("app.example")->terminated, std::vector<long>{42});
  testing::reset();
}

TEST(AppleEventsTest, DescriptorValues) {
  // code packs the four characters with the first one in the high byte.
  EXPECT_EQ(code("core"), 0x636F7265u);
  EXPECT_EQ(Descriptor::integer(-5).int32Value(), -5);
  // Any nonzero integer reads as true.
  EXPECT_EQ(Descriptor::integer(2).booleanValue(), true);
  EXPECT_EQ(Descriptor::boolean(false).booleanValue(), false);
  EXPECT_EQ(Descriptor::typeCode(code("msng")).typeCodeValue(), code("msng"));
  EXPECT_FALSE(Descriptor::integer(1).stringValue());
  // A record coerces to an object specifier and a text does not.
  EXPECT_EQ(Descriptor::record({}).coercedToObjectSpecifier()->type, code("obj "));
  EXPECT_FALSE(Descriptor::text("x").coercedToObjectSpecifier());
}

}  // namespace
}  // namespace appleevents
