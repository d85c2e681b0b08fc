/*
 * Checks the event path through its public calls: routing by the text before an event name's first
 * ".", replacing senders, senders keeping state, and a sender replacing itself mid-delivery. The
 * consent tests check that an epoch change posts one notification, seen only after the
 * virtual-time loop runs, and that a stamp keeps the epoch current when it began.
 */
#include "host/velto_events.h"

#include <gtest/gtest.h>

#include "host/bridge_testing.h"
#include "host/consent_stamp.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/foundation/notification_center.h"

namespace {

using velto::Value;

class VeltoEventsTest : public foundation::testing::VirtualTimeTest {
 protected:
  // The event path is reset before and after each test, so registrations from one test aren't seen
  // by the next.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    velto_host::testing::ResetEventPath();
  }
  void TearDown() override {
    VirtualTimeTest::TearDown();
    velto_host::testing::ResetEventPath();
  }
};

TEST_F(VeltoEventsTest, EventsGoToTheSenderOfTheirDomain) {
  std::vector<std::pair<std::string, Value>> first, second;
  VeltoEvents::setSender([&](const std::string& n, const Value& d) { first.emplace_back(n, d); }, "tabs");
  EXPECT_TRUE(VeltoEvents::listens("tabs"));
  EXPECT_FALSE(VeltoEvents::listens("history"));
  VeltoEvents::emit("tabs.strip", Value(Value::Object{{"a", 1}}));
  // A name without a "." is its own domain, and an event emitted without data reaches the sender
  // as an empty dictionary, which the last check below expects.
  VeltoEvents::emit("tabs");
  VeltoEvents::emit("history.changed");  // nobody listens: dropped
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, "tabs.strip");
  EXPECT_EQ(first[0].second, Value(Value::Object{{"a", 1}}));
  EXPECT_EQ(first[1].second, Value::object());

  // Registering again for "tabs" replaces the first sender, so the next event counts only in
  // `second`.
  VeltoEvents::setSender([&](const std::string& n, const Value& d) { second.emplace_back(n, d); }, "tabs");
  VeltoEvents::emit("tabs.moved");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.size(), 1u);
}

TEST_F(VeltoEventsTest, ASenderKeepsItsOwnStateFromEventToEvent) {
  // The registered sender itself runs, not a fresh copy of it per event.
  std::vector<int> counts;
  // The counter lives in the closure; a fresh copy per event would record 1, 1, 1 instead of 1, 2,
  // 3.
  VeltoEvents::setSender([&counts, n = 0](const std::string&, const Value&) mutable { counts.push_back(++n); },
                         "history");
  for (int i = 0; i < 3; ++i) VeltoEvents::emit("history.changed");
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
}

TEST_F(VeltoEventsTest, ASenderThatReplacesItselfFinishesItsEvent) {
  std::vector<std::string> seen;
  VeltoEvents::setSender([&seen, tag = std::string("first")](const std::string& name, const Value&) {
    // The running sender swaps itself out; the expected list shows this event finishing under the
    // old sender and the next going to the new one.
    VeltoEvents::setSender([&seen](const std::string& n, const Value&) { seen.push_back("second " + n); }, "tabs");
    seen.push_back(tag + " " + name);  // its captures are still alive
  }, "tabs");
  VeltoEvents::emit("tabs.a");
  VeltoEvents::emit("tabs.b");
  EXPECT_EQ(seen, (std::vector<std::string>{"first tabs.a", "second tabs.b"}));
}

TEST_F(VeltoEventsTest, ConsentEpochChangesAreAnnouncedOnce) {
  int posts = 0;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      "VeltoConsentEpochDidChange", nullptr, [&](const foundation::Notification&) { ++posts; });
  VeltoEvents::setConsentEpoch(std::string("e1"));
  // Setting the same epoch again is no change, so the two calls give one post.
  VeltoEvents::setConsentEpoch(std::string("e1"));
  EXPECT_EQ(posts, 0);  // on the main queue, later
  loop().runUntilIdle();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(VeltoEvents::consentEpoch(), "e1");
  VeltoEvents::setConsentEpoch(std::nullopt);
  loop().runUntilIdle();
  EXPECT_EQ(VeltoEvents::consentEpoch(), "");
  EXPECT_EQ(posts, 2);
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(VeltoEventsTest, StampsKeepTheirEpoch) {
  VeltoEvents::setConsentEpoch(std::string("before"));
  auto stamp = VeltoConsentStamp::begin();
  VeltoEvents::setConsentEpoch(std::string("after"));
  EXPECT_EQ(stamp.epoch(), "before");
  EXPECT_EQ(VeltoConsentStamp(std::nullopt).epoch(), "");
  // onto() without an argument gives a dictionary holding only the epoch; given one, it overwrites
  // its "epoch" and keeps the other keys.
  EXPECT_EQ(Value(stamp.onto()), Value(Value::Object{{"epoch", "before"}}));
  EXPECT_EQ(Value(stamp.onto(Value(Value::Object{{"epoch", "old"}, {"k", 1}}))),
            Value(Value::Object{{"epoch", "before"}, {"k", 1}}));
}

}  // namespace
