/*
 * Drives the VeltoLocation module through a UI runtime on virtual time, using the location testing
 * hooks to hold system permission prompts so a test can count and answer them. Each test first
 * calls start, which installs a services host whose background flag and "systemLocationPermission"
 * test value shape the module's answers. Calls then settle into Outcome records kept in a deque.
 * TearDown stops the runtime and drains the loop before resetting location state and the host, so
 * no late callback runs against a reset world.
 */
#include "shell/services/location_module.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/location/location_testing.h"
#include "platform/modules/ui_runtime.h"
#include "shell/services/module_test_support.h"
#include "shell/services/services_host.h"
#include "platform/foundation/foundation_test_support.h"

namespace {

using services::testing::Outcome;
using velto::Value;

class LocationModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    location::testing::reset();
    // No GeoClue answers here: a bus address where nothing listens.
    location::testing::useBus("unix:path=/nonexistent/velto-no-bus");
  }
  void TearDown() override {
    runtime.stop();
    loop().runUntilIdle();
    services::testing::resetLocationAccess();
    location::testing::reset();
    services::ServicesHost::install({});
    VirtualTimeTest::TearDown();
  }
  void start(std::optional<std::string> testValue, bool background = false) {
    services::ServicesHost host;
    host.background = [background] { return background; };
    // The host answers only the key "systemLocationPermission", with the case's value; every other
    // key reads as absent.
    host.testValue = [testValue](const std::string& key) {
      return key == "systemLocationPermission" ? testValue : std::nullopt;
    };
    services::ServicesHost::install(host);
    // Reset after the host is installed, so each start, including each pass of the table test
    // below, begins from a fresh location access state.
    services::testing::resetLocationAccess();
    runtime.start();
  }
  Outcome& begin(const char* function) {
    // A deque keeps earlier outcomes at fixed addresses as new ones are added, which the promise's
    // captured this pointer relies on.
    Outcome& o = outcomes.emplace_back();
    runtime.callAsync("VeltoLocation", function, {}, o.promise());
    return o;
  }
  Value call(const char* function) {
    Outcome& o = begin(function);
    EXPECT_TRUE(loop().runUntil([&] { return o.settled(); }, std::chrono::seconds(10))) << function;
    // An unsettled call gives an empty Value after the failed expectation, so the comparison that
    // follows reports a mismatch instead of reading a missing settlement.
    return o.settlement ? o.settlement->value : Value();
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<LocationModule>("LocationModule")}};
  std::deque<Outcome> outcomes;
};

TEST_F(LocationModuleTest, TwoRequestsWhileThePromptIsOpenAskOnceAndShareTheAnswer) {
  start(std::nullopt);
  location::testing::holdRequests(true);
  EXPECT_EQ(call("locationPermission"), Value("notDetermined"));
  Outcome& first = begin("requestLocationPermission");
  Outcome& second = begin("requestLocationPermission");
  loop().runUntilIdle();
  // Both requests share the one held system prompt, and the single answer below settles both of
  // them.
  EXPECT_EQ(location::testing::heldRequests(), 1);
  EXPECT_FALSE(first.settled());
  location::testing::answer(location::AuthorizationStatus::authorizedWhenInUse);
  loop().runUntilIdle();
  EXPECT_EQ(first.settlement->value, Value("granted"));
  EXPECT_EQ(second.settlement->value, Value("granted"));
  EXPECT_EQ(call("locationPermission"), Value("granted"));
  EXPECT_EQ(call("devLocationRequests"), Value(0));
}

TEST_F(LocationModuleTest, AnUnansweredPromptEndsAfter180SecondsAndALaterRequestAsksAgain) {
  start(std::nullopt);
  location::testing::holdRequests(true);
  Outcome& pending = begin("requestLocationPermission");
  loop().runUntilIdle();
  // At 179 seconds the prompt is still open; the 180th second ends it with notDetermined.
  loop().advance(std::chrono::seconds(179));
  EXPECT_FALSE(pending.settled());
  loop().advance(std::chrono::seconds(1));
  loop().runUntilIdle();
  ASSERT_TRUE(pending.settled());
  EXPECT_EQ(pending.settlement->value, Value("notDetermined"));
  begin("requestLocationPermission");
  loop().runUntilIdle();
  EXPECT_EQ(location::testing::heldRequests(), 2);
  // A change back to not determined answers nobody; the user's answer does.
  location::testing::answer(location::AuthorizationStatus::denied);
  loop().runUntilIdle();
  EXPECT_EQ(outcomes.back().settlement->value, Value("denied"));
  // Denied: answered at once, the system not asked again.
  EXPECT_EQ(call("requestLocationPermission"), Value("denied"));
  EXPECT_EQ(location::testing::heldRequests(), 2);
}

TEST_F(LocationModuleTest, WithoutGeoClueARequestEndsDenied) {
  start(std::nullopt);
  // The bus address set in SetUp has no listener, so the request resolves denied instead of
  // waiting.
  EXPECT_EQ(call("requestLocationPermission"), Value("denied"));
  EXPECT_EQ(call("locationPermission"), Value("denied"));
  EXPECT_EQ(call("openLocationSettings"), Value());
}

TEST_F(LocationModuleTest, AFakeStatusNeverAsksTheSystem) {
  struct Case {
    std::optional<std::string> testValue;
    bool background;
    const char* before;
    const char* answers;
    const char* after;
    int counted;  // after two requests
  } cases[] = {
      {"ask", false, "notDetermined", "granted", "granted", 1},
      {std::nullopt, true, "notDetermined", "notDetermined", "notDetermined", 2},
      {"denied", false, "denied", "denied", "denied", 0},
  };
  // Any case that asked the system would leave a held request, so the final count of 0 shows that
  // none did.
  location::testing::holdRequests(true);
  for (const auto& c : cases) {
    start(c.testValue, c.background);
    EXPECT_EQ(call("locationPermission"), Value(c.before)) << c.before;
    EXPECT_EQ(call("requestLocationPermission"), Value(c.answers));
    // This second request's answer is not checked; it only feeds the count read through
    // devLocationRequests.
    call("requestLocationPermission");
    EXPECT_EQ(call("locationPermission"), Value(c.after));
    EXPECT_EQ(call("devLocationRequests"), Value(c.counted));
    runtime.stop();
    loop().runUntilIdle();
  }
  EXPECT_EQ(location::testing::heldRequests(), 0);
}

}  // namespace
