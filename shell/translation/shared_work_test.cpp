#include "shell/translation/shared_work.h"

#include <gtest/gtest.h>

namespace translation {
namespace {

// Work that answers only when the test says so.
struct Pending {
  int starts = 0;
  std::vector<std::pair<Cancellation, std::function<void(std::optional<int>)>>> running;
  SharedWork<std::string, int>::Start start() {
    return [this](Cancellation c, std::function<void(std::optional<int>)> done) {
      ++starts;
      running.emplace_back(c, std::move(done));
    };
  }
};

TEST(SharedWork, OwnersShareWorkAndOnlyTheLastCancelStopsIt) {
  SharedWork<std::string, int> work;
  Pending pending;
  std::vector<std::string> got;
  auto record = [&](std::string who) {
    return [&got, who](std::optional<int> v) { got.push_back(who + "=" + (v ? std::to_string(*v) : "none")); };
  };

  work.value("k", "closed", pending.start(), record("closed"));
  EXPECT_EQ(pending.starts, 0);
  EXPECT_EQ(got, (std::vector<std::string>{"closed=none"}));

  work.open("a");
  work.open("b");
  work.value("k", "a", pending.start(), record("a"));
  work.value("k", "b", pending.start(), record("b"));
  work.value("k", "a", pending.start(), record("a again"));
  EXPECT_EQ(pending.starts, 1);
  // While it runs, a closed owner still starts and joins nothing.
  work.value("k", "closed", pending.start(), record("closed"));

  work.cancel("a");
  EXPECT_FALSE(pending.running[0].first.cancelled());
  EXPECT_EQ(work.runningCount(), 1u);
  pending.running[0].second(7);
  EXPECT_EQ(got, (std::vector<std::string>{"closed=none", "closed=none", "a=7", "b=7", "a again=7"}));
  EXPECT_EQ(work.runningCount(), 0u);

  // The last owner's cancel cancels the work on every key it waited on; a fresh ask starts anew
  // and the old work ending later leaves the new entry alone.
  got.clear();
  work.value("k", "b", pending.start(), record("b1"));
  work.value("l", "b", pending.start(), record("b2"));
  work.cancel("b");
  EXPECT_TRUE(pending.running[1].first.cancelled());
  EXPECT_TRUE(pending.running[2].first.cancelled());
  EXPECT_EQ(work.runningCount(), 0u);
  work.value("k", "b", pending.start(), record("after cancel"));
  EXPECT_EQ(got, (std::vector<std::string>{"after cancel=none"}));
  work.open("b");
  work.value("k", "b", pending.start(), record("reopened"));
  pending.running[1].second(std::nullopt);
  EXPECT_EQ(work.runningCount(), 1u);
  pending.running[3].second(9);
  EXPECT_EQ(got, (std::vector<std::string>{"after cancel=none", "b1=none", "reopened=9"}));
}

TEST(SharedWork, WorkThatAnswersAtOnceLeavesNothingRunning) {
  SharedWork<std::string, int> work;
  work.open("a");
  std::optional<int> got;
  work.value("k", "a", [](Cancellation, std::function<void(std::optional<int>)> done) { done(3); },
             [&](std::optional<int> v) { got = v; });
  EXPECT_EQ(got, 3);
  EXPECT_EQ(work.runningCount(), 0u);
}

}  // namespace
}  // namespace translation
