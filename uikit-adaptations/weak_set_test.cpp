#include "uikit-adaptations/weak_set.h"

#include <gtest/gtest.h>

#include <memory>

namespace uikit {
namespace {

struct Thing {
  int n = 0;
};

TEST(WeakSetTest, MembersLeaveWhenRemovedOrGoneAndAGoneMembersAddressIsNoMember) {
  WeakSet<Thing> set;
  EXPECT_TRUE(set.empty());
  auto kept = std::make_shared<Thing>();
  auto removed = std::make_shared<Thing>();
  auto gone = std::make_shared<Thing>();
  for (const auto& t : {kept, removed, gone, kept}) set.add(t);
  set.add(nullptr);
  EXPECT_EQ(set.allObjects().size(), 3u) << "each object once, no null";

  set.remove(*removed);
  EXPECT_FALSE(set.contains(*removed));
  const Thing* address = gone.get();
  gone.reset();
  for (const auto& t : set.allObjects()) EXPECT_NE(t.get(), address);
  EXPECT_TRUE(set.contains(*kept));
  EXPECT_FALSE(set.empty());

  // A member that went, and a new object at its address (shared pointers aliasing one place
  // under two lives): the new one is no member.
  WeakSet<Thing> reused;
  Thing place;
  auto firstLife = std::make_shared<int>();
  reused.add(std::shared_ptr<Thing>(firstLife, &place));
  EXPECT_TRUE(reused.contains(place));
  firstLife.reset();
  auto again = std::shared_ptr<Thing>(std::make_shared<int>(), &place);
  EXPECT_FALSE(reused.contains(*again));
  EXPECT_TRUE(reused.empty()) << "only gone members";
}

}  // namespace
}  // namespace uikit
