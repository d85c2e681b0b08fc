/*
 * Checks filtering by name and sender through a table of cases, calling order, removal and
 * addition of observers during a post, and that the default centre is a single instance.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation {
namespace {

// Only the addresses of these ints are used, as two distinct senders.
int senderA, senderB;

struct MatchCase {
  const char* name;
  std::string observedName;
  const void* observedObject;
  std::string postedName;
  const void* postedObject;
  bool delivered;
};

class NotificationMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NotificationMatch, FiltersByNameAndSender) {
  const MatchCase& c = GetParam();
  NotificationCenter center;
  int calls = 0;
  center.addObserver(c.observedName, c.observedObject, [&](const Notification& n) {
    ++calls;
    EXPECT_EQ(n.name, c.postedName);
    EXPECT_EQ(n.object, c.postedObject);
    EXPECT_EQ(n.userInfo["scale"].asInt(), 2);
  });
  center.post(c.postedName, c.postedObject, velto::Value::object({{"scale", 2}}));
  // `delivered` decides whether exactly one call or none is expected.
  EXPECT_EQ(calls, c.delivered ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationMatch,
    ::testing::Values(
        MatchCase{"sameNameAnySender", "VeltoInterfaceScaleDidChange", nullptr, "VeltoInterfaceScaleDidChange", &senderA, true},
        MatchCase{"otherName", "VeltoInterfaceScaleDidChange", nullptr, "VeltoInterfaceScaleDidSettle", &senderA, false},
        MatchCase{"sameSender", "VeltoInterfaceScaleDidChange", &senderA, "VeltoInterfaceScaleDidChange", &senderA, true},
        MatchCase{"otherSender", "VeltoInterfaceScaleDidChange", &senderA, "VeltoInterfaceScaleDidChange", &senderB, false},
        MatchCase{"senderButNoneGiven", "VeltoInterfaceScaleDidChange", &senderA, "VeltoInterfaceScaleDidChange", nullptr, false},
        MatchCase{"anyNameFromSender", "", &senderB, "VeltoWindowSeenDidChange", &senderB, true},
        MatchCase{"anyNameAnySender", "", nullptr, "VeltoWindowSeenDidChange", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first post copies first, second and third before calling any of them. second removes third,
// which is then skipped, and adds late, which that post never saw. The second post copies first,
// second and late; second's removeObserver then finds nothing, and the observer it adds again
// misses the copy.
TEST(NotificationCenter, CallsInOrderAndHonoursRemovalDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::ObserverToken third = 0;
  center.addObserver("VeltoHostQuitCancelled", nullptr, [&](const Notification&) { calls.push_back("first"); });
  center.addObserver("VeltoHostQuitCancelled", nullptr, [&](const Notification&) {
    calls.push_back("second");
    center.removeObserver(third);
    center.addObserver("VeltoHostQuitCancelled", nullptr, [&](const Notification&) { calls.push_back("late"); });
  });
  third = center.addObserver("VeltoHostQuitCancelled", nullptr, [&](const Notification&) { calls.push_back("third"); });
  center.post("VeltoHostQuitCancelled");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  center.post("VeltoHostQuitCancelled");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "late"}));
}

TEST(NotificationCenter, DefaultCenterIsOneCentre) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

}  // namespace
}  // namespace foundation
